// The sub-path processor of a cluster worker until sub-paths are forwarded to
// the companion: the engine serialises and drains its sub-paths as usual (so
// its pools do not fill up) and the messages are dropped. Owned by the
// multi-process handler; called on the worker's sub-path sender thread only.
#pragma once

#include <cstdint>

#include "agent/SubPathMessageProcessor.h"
#include "agent/communication/MessageAllocator.h"

namespace agent {
namespace multiprocess {

class DiscardingSubPathMessageProcessor : public SubPathMessageProcessor {
public:
    static constexpr std::uint64_t ALLOCATOR_BYTES = 4U << 20;

    DiscardingSubPathMessageProcessor() : allocator_(ALLOCATOR_BYTES) {}

    void visit(const communication::SendContext&, const correlation::SubPathMessageVisitor::Data& data) override {
        allocator_.free(data.buffer);
    }
    void sendPaths(correlation::Correlation& correlation, SubPathSender& sender, std::uint32_t sendState) override;

private:
    communication::MessageAllocator allocator_;
};

}  // namespace multiprocess
}  // namespace agent
