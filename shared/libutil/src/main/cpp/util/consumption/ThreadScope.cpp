/*
 * Counts a worker's loop iterations and reads its CPU clock and elapsed time on request. The
 * worker only bumps an atomic counter; sampling moves that count into a locked total and adds the
 * times. Without an owner the scope has no handler and measures nothing.
 */
#include "util/consumption/ThreadScope.h"
#include "util/LockGuard.h"

#include <mutex>

#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"
#include "util/consumption/ThreadHandler.h"

namespace util {
namespace consumption {

void ThreadScope::create(ThreadScope*& out, const boost::shared_ptr<Handler>& owner, const std::string& label) {
    std::unique_ptr<ThreadScope> scope(new ThreadScope());
    scope->clock_.reset(new osapi::ThreadClockPThreads());
    if (owner) {
        scope->handler_ = owner->getThreadHandler();
        scope->provider_ = scope->handler_->getTimeProvider();
        scope->startTime_ = scope->provider_ != nullptr ? scope->provider_->getTimeNanos() : 0;
        // Registered last, since a visit may sample the scope from here on and needs its clock and
        // start time.
        scope->entry_ = scope->handler_->registerThread(scope.get(), label);
    }
    out = scope.release();
}

bool ThreadScope::measuring() const { return handler_ != nullptr && handler_->getLevel() > 0; }

void ThreadScope::update(ThreadScope* scope) {
    if (scope == nullptr || !scope->measuring()) return;
    scope->pendingIterations_.fetch_add(1, std::memory_order_relaxed);
    // The POSIX thread clock needs no per-iteration refresh.
}

Measurement ThreadScope::sample(ThreadScope* scope) {
    Measurement values;
    if (scope == nullptr || !scope->measuring()) return values;
    // Taking the count and zeroing it in one step counts each iteration once: 3 pending on a total
    // of 10 gives 13, and the next sample starts from 0.
    const int32_t pending = scope->pendingIterations_.exchange(0);
    {
        util::LockGuard guard(scope->lock_);
        scope->totalIterations_ += static_cast<uint64_t>(pending);
        values.callCount = scope->totalIterations_;
    }
    if (scope->provider_ != nullptr) values.realTime = scope->provider_->getTimeNanos() - scope->startTime_;
    uint64_t cpu = 0;
    if (scope->clock_->readCpuTime(cpu)) values.userCpu = cpu;
    return values;
}

void ThreadScope::finish(ThreadScope*& scope) {
    if (scope == nullptr) return;
    // Detaches the scope from the table first; deleting it earlier would leave visits a dangling
    // pointer.
    if (scope->handler_ != nullptr) scope->handler_->finishThread(scope);
    delete scope;
    scope = nullptr;
}

}  // namespace consumption
}  // namespace util
