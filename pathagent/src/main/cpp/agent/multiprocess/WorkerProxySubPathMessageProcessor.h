// The sub-path road of a cluster MASTER or WORKER: the engine serialises its
// sub-paths into this processor's own 32 MiB allocator and each message goes
// to the companion as command 3. Messages waiting in the queue keep their
// bytes in the allocator, so a companion that does not read bounds the
// worker's memory. Owned by the multi-process handler; used on the worker's
// sub-path sender thread (setCommandQueue on the thread that sets it up).
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/SubPathMessageProcessor.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/multiprocess/ICommandSender.h"
#include "util/AtomicOccurrenceThrottle.h"

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

class WorkerProxySubPathMessageProcessor : public SubPathMessageProcessor, public ICommandSender {
public:
    static constexpr std::uint64_t ALLOCATOR_BYTES = 33554432;

    explicit WorkerProxySubPathMessageProcessor(IMultiProcessHandler* handler);
    ~WorkerProxySubPathMessageProcessor() override;

    // ICommandSender: null releases every later message unsent, counted as refused.
    void setCommandQueue(WorkerEventQueue* queue) override { queue_.store(queue, std::memory_order_release); }

    // Throws util::AssertionErrorException "msgData.msg!=0" for a null message.
    void visit(const communication::SendContext& sendContext,
               const correlation::SubPathMessageVisitor::Data& data) override;
    void sendPaths(correlation::Correlation& correlation, SubPathSender& sender, std::uint32_t sendState) override;
    // The refusals counted since the last warning, told once more.
    void finish() override;

    communication::MessageAllocator& getMessageAllocator() { return messageAllocator_; }

private:
    IMultiProcessHandler* handler_;
    std::atomic<WorkerEventQueue*> queue_;
    communication::MessageAllocator messageAllocator_;
    util::AtomicOccurrenceThrottle failureThrottle_;
};

}  // namespace multiprocess
}  // namespace agent
