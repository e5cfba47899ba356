// The Node.js agent's attachment pool: the engine's pool with the Node.js
// autosensor attachment (line numbers on) for kind 2 and the agent's method
// registry at hand. Created by the Node agent for its engine, which owns it;
// any thread.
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

    correlation::Attachment* createCustom(correlation::ATTACHMENT_ID id) override;

    instrumentation::core::IMethodRegistry& getMethodRegistry() const { return methodRegistry_; }

private:
    instrumentation::core::IMethodRegistry& methodRegistry_;
};

}  // namespace Node
