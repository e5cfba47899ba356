// The Node.js agent's attachment pool: the plain pool, with the Node.js
// autosensor attachment (line numbers on) for kind 2. Owned by the engine;
// any thread.
#pragma once

#include <cstdint>

#include "correlation/AttachmentPool.h"

namespace Node {

class NodeAttachmentPool : public correlation::AttachmentPool {
public:
    NodeAttachmentPool(std::uint32_t capacity, correlation::CorrelationState* state)
        : correlation::AttachmentPool(capacity, state) {}
    correlation::Attachment* createCustom(correlation::ATTACHMENT_ID id) override;
};

}  // namespace Node
