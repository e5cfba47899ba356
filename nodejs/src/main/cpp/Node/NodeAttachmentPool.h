// The attachment pool of the Node agent's correlation engine: the engine's
// pool with the agent's method registry at hand for the Node-specific kinds.
// Created by the Node agent for its engine, which owns it; any thread.
#pragma once

#include <cstdint>

#include "correlation/AttachmentPool.h"

namespace instrumentation {
namespace core {
class IMethodRegistry;
}
}  // namespace instrumentation

namespace Node {

class NodeAttachmentPool : public correlation::AttachmentPool {
public:
    NodeAttachmentPool(std::uint32_t capacity, correlation::CorrelationState* state,
                       instrumentation::core::IMethodRegistry& methodRegistry)
        : correlation::AttachmentPool(capacity, state), methodRegistry_(methodRegistry) {}

    // Every kind is built by the engine's own factory until the Node
    // auto-sensor attachment exists.
    correlation::Attachment* createCustom(correlation::ATTACHMENT_ID) override { return nullptr; }

    instrumentation::core::IMethodRegistry& getMethodRegistry() const { return methodRegistry_; }

private:
    instrumentation::core::IMethodRegistry& methodRegistry_;
};

}  // namespace Node
