/*
 * Turns each message the correlation serialises into a queued command for the companion. sendPaths
 * hands the engine this processor's allocator, and visit wraps each resulting buffer in an event
 * that keeps the allocator's address. A buffer therefore ends up either with an event or back in
 * the allocator. Refusals go through one throttle, and finish reports those still pending.
 */
#include "agent/multiprocess/WorkerProxySubPathMessageProcessor.h"

#include <memory>

#include "agent/SubPathSender.h"
#include "agent/multiprocess/CmdSendSubPath.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "correlation/Correlation.h"
#include "util/AgentLog.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

namespace {
// The names in the refusal warnings.
const char* const OWNER = "WorkerProxySubPathMessageProcessor";
const char* const COMMAND = "CmdSendSubPath";
}  // namespace

WorkerProxySubPathMessageProcessor::WorkerProxySubPathMessageProcessor(IMultiProcessHandler* handler)
    : handler_(handler),
      queue_(nullptr),
      messageAllocator_(ALLOCATOR_BYTES),
      failureThrottle_(QUEUE_REFUSAL_WARNING_INTERVAL_MILLIS) {}

WorkerProxySubPathMessageProcessor::~WorkerProxySubPathMessageProcessor() = default;

void WorkerProxySubPathMessageProcessor::sendPaths(correlation::Correlation& correlation, SubPathSender& sender,
                                                   std::uint32_t sendState) {
    correlation.sendPaths(messageAllocator_, sender, sendState);
}

void WorkerProxySubPathMessageProcessor::visit(const communication::SendContext& sendContext,
                                               const correlation::SubPathMessageVisitor::Data& data) {
    // Loaded once, so the null check and the enqueue use the same pointer even if setCommandQueue
    // runs in between; the acquire pairs with its release store.
    WorkerEventQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr) {
        // No event exists yet to own the buffer, so it has to be given back by hand before the
        // early return.
        messageAllocator_.free(data.buffer);
        countRefusal(failureThrottle_, handler_, OWNER, COMMAND);
        return;
    }
    if (data.buffer == nullptr) {
        util::detail::throwAssertionError("msgData.msg!=0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    // The event points into messageAllocator_, so this processor must outlive every event that
    // still waits in the queue.
    std::unique_ptr<WorkerEventBase> event(new CmdSendSubPath::Event(
        sendContext, data.buffer, static_cast<std::size_t>(data.size), data.tagId, data.seqNo, &messageAllocator_));
    event->setHandler(handler_);
    // A refused event gives the message back to the allocator.
    static_cast<void>(enqueueOrCountRefusal(*queue, event, failureThrottle_, handler_, OWNER, COMMAND));
}

void WorkerProxySubPathMessageProcessor::finish() { reportPendingRefusals(failureThrottle_, handler_, OWNER, COMMAND); }

}  // namespace multiprocess
}  // namespace agent
