// The method registry of a cluster MASTER or WORKER: each method not forwarded
// yet goes to the companion's registry as command 1, and a local registry
// remembers the methods forwarded, which answer every lookup. Owned by the
// multi-process handler; any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/multiprocess/ICommandSender.h"
#include "instrumentation/core/IMethodRegistry.h"
#include "instrumentation/core/MethodRegistry.h"
#include "util/AtomicOccurrenceThrottle.h"

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

class WorkerProxyMethodRegistry : public instrumentation::core::IMethodRegistry, public ICommandSender {
public:
    explicit WorkerProxyMethodRegistry(IMultiProcessHandler* handler);
    ~WorkerProxyMethodRegistry() override;

    // ICommandSender: null stops forwarding (methods are then ignored).
    void setCommandQueue(WorkerEventQueue* queue) override { queue_.store(queue, std::memory_order_release); }

    // Forwards a method whose id was not forwarded before; a method the queue
    // refuses stays unknown and is tried again at its next addition.
    void addMethod(const boost::shared_ptr<instrumentation::core::MethodDescriptor>& descriptor) override;
    bool containsMethod(std::uint64_t methodId) override { return cache_.containsMethod(methodId); }
    boost::shared_ptr<instrumentation::core::MethodDescriptor> getMethod(std::uint64_t methodId) override {
        return cache_.getMethod(methodId);
    }
    std::uint64_t getMethodCount() override { return cache_.getMethodCount(); }
    // Listeners belong to the companion's registry: never kept, never called.
    void addListener(std::uint64_t, const MethodListener&) override {}
    void removeListener(std::uint64_t) override {}

private:
    IMultiProcessHandler* handler_;
    std::atomic<WorkerEventQueue*> queue_;
    instrumentation::core::MethodRegistry cache_;
    util::AtomicOccurrenceThrottle failureThrottle_;
};

}  // namespace multiprocess
}  // namespace agent
