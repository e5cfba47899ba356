/*
 * Forwards new methods to the companion and keeps their descriptors in a local registry. addMethod
 * checks that registry, queues a command for an unknown id and adds the descriptor when the queue
 * accepts it, so the lookups find just methods that got past the queue.
 */
#include "agent/multiprocess/WorkerProxyMethodRegistry.h"

#include "agent/multiprocess/CmdAddMethod.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/WorkerDebug.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "util/AgentLog.h"

namespace agent {
namespace multiprocess {

WorkerProxyMethodRegistry::WorkerProxyMethodRegistry(IMultiProcessHandler* handler)
    : handler_(handler), queue_(nullptr), failureThrottle_(QUEUE_REFUSAL_WARNING_INTERVAL_MILLIS) {}

WorkerProxyMethodRegistry::~WorkerProxyMethodRegistry() = default;

void WorkerProxyMethodRegistry::addMethod(
    const boost::shared_ptr<instrumentation::core::MethodDescriptor>& descriptor) {
    WorkerEventQueue* queue = queue_.load(std::memory_order_acquire);
    if (queue == nullptr || !descriptor) return;
    const std::uint64_t methodId = descriptor->getMethodId();
    if (cache_.containsMethod(methodId)) {
        // Tested here as well as in workerDebug, so that the texts are built only when the line
        // will be written.
        if (isWorkerDebugOn(handler_)) {
            workerDebug(handler_, "Already cached (not sending) Method(Mid=%lx,C='%s',M='%s') %s",
                        static_cast<unsigned long>(methodId), descriptor->getClassName().text().c_str(),
                        descriptor->getMethodName().text().c_str(), handler_->processTypeText().c_str());
        }
        return;
    }
    std::unique_ptr<WorkerEventBase> event(new CmdAddMethod::Event(handler_, descriptor));
    // The answer is also true for a queue without a sender, which drops the command; the method is
    // then recorded all the same.
    if (enqueueOrCountRefusal(*queue, event, failureThrottle_, handler_, "WorkerProxyMethodRegistry", "CmdAddMethod")) {
        cache_.addMethod(descriptor);
    }
}

}  // namespace multiprocess
}  // namespace agent
