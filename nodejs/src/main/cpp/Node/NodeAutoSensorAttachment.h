// The Node.js agent's autosensor attachment: the samples from JavaScript carry
// line numbers, so the new frames' lines are written too. Made by the Node.js
// agent's attachment pool; used under the attachment's lock.
#pragma once

#include "correlation/attachments/AutosensorAttachment.h"

namespace Node {

class NodeAutoSensorAttachment : public correlation::AutosensorAttachment {
public:
    NodeAutoSensorAttachment() { setLineNumbersEnabled(true); }
};

}  // namespace Node
