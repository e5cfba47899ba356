#include "util/consumption/ThreadScope.h"

#include <mutex>

#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"
#include "util/consumption/ThreadHandler.h"

namespace util {
namespace consumption {

void ThreadScope::create(ThreadScope*& out, const boost::shared_ptr<Handler>& owner, const std::string& label) {
    std::unique_ptr<ThreadScope> scope(new ThreadScope());
    scope->clock.reset(new osapi::ThreadClockPThreads());
    if (owner) {
        scope->handler = owner->getThreadHandler();
        scope->provider = scope->handler->getTimeProvider();
        scope->startTime = scope->provider != nullptr ? scope->provider->getTimeNanos() : 0;
        scope->entry = scope->handler->registerThread(scope.get(), label);
    }
    out = scope.release();
}

bool ThreadScope::measuring() const { return handler != nullptr && handler->getLevel() > 0; }

void ThreadScope::update(ThreadScope* scope) {
    if (scope == nullptr || !scope->measuring()) return;
    scope->pendingIterations.fetch_add(1, std::memory_order_relaxed);
    // The POSIX thread clock needs no per-iteration refresh.
}

Measurement ThreadScope::sample(ThreadScope* scope) {
    Measurement values;
    if (scope == nullptr || !scope->measuring()) return values;
    const int32_t pending = scope->pendingIterations.exchange(0);
    {
        std::lock_guard<AtomicReadWriteLock> guard(scope->lock);
        scope->totalIterations += static_cast<uint64_t>(pending);
        values.callCount = scope->totalIterations;
    }
    if (scope->provider != nullptr) values.realTime = scope->provider->getTimeNanos() - scope->startTime;
    uint64_t cpu = 0;
    if (scope->clock->readCpuTime(cpu)) values.userCpu = cpu;
    return values;
}

void ThreadScope::finish(ThreadScope*& scope) {
    if (scope == nullptr) return;
    if (scope->handler != nullptr) scope->handler->finishThread(scope);
    delete scope;
    scope = nullptr;
}

}  // namespace consumption
}  // namespace util
