// The registry of the attachment kinds the pool builds: each id's table and
// the class constructed for it. Static and immutable; any thread.
#pragma once

#include <vector>

#include "correlation/Types.h"

namespace correlation {

class Attachment;
class AttachmentKind;

class AttachmentKinds {
public:
    // The kind of an id, or null for an id no kind has.
    static const AttachmentKind* find(ATTACHMENT_ID id);
    // A new attachment of the kind with its defaults, or null for an unknown id.
    static Attachment* create(ATTACHMENT_ID id);
    // Every registered id, ascending.
    static const std::vector<ATTACHMENT_ID>& ids();
};

}  // namespace correlation
