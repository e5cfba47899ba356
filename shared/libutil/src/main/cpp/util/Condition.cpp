/*
 * A counted wake-up on an APR condition variable: signal() raises a count under the mutex and a
 * waiter takes one from it, so a signal sent before the wait begins is kept.
 */
#include "util/Condition.h"

#include "util/AprException.h"
#include "util/ScopedLock.h"

namespace util {

Condition::Condition(apr_pool_t* pool, bool capped)
    : capped_(capped), condition_(nullptr), mutex_(pool, APR_THREAD_MUTEX_UNNESTED), count_(0) {
    AprException::check(apr_thread_cond_create(&condition_, pool));
}

Condition::~Condition() {
    if (condition_ != nullptr) apr_thread_cond_destroy(condition_);
}

void Condition::signal() {
    ScopedLock guard(mutex_);
    ++count_;
    // Three signals before a wait leave a count of 1 when capped, and of 3 otherwise.
    if (capped_ && count_ > 1) count_ = 1;
    AprException::check(apr_thread_cond_signal(condition_));
}

void Condition::wait() {
    ScopedLock guard(mutex_);
    while (count_ <= 0) {
        // an interrupted or spurious return re-checks the count
        apr_thread_cond_wait(condition_, mutex_.getHandle());
    }
    --count_;
}

bool Condition::waitFor(int64_t timeoutMicros) {
    ScopedLock guard(mutex_);
    if (count_ > 0) {
        --count_;
        return true;
    }
    // The count is tested again because another waiter may have taken it first.
    if (apr_thread_cond_timedwait(condition_, mutex_.getHandle(), timeoutMicros) == APR_SUCCESS && count_ > 0) {
        --count_;
        return true;
    }
    return false;
}

}  // namespace util
