#include "util/Condition.h"

#include "util/ScopedLock.h"
#include "util/AprException.h"

namespace util {

Condition::Condition(apr_pool_t* pool, bool capped)
    : capped(capped), condition(nullptr), mutex(pool, APR_THREAD_MUTEX_UNNESTED), count(0) {
    AprException::check(apr_thread_cond_create(&condition, pool));
}

Condition::~Condition() {
    if (condition != nullptr) apr_thread_cond_destroy(condition);
}

void Condition::signal() {
    ScopedLock guard(mutex);
    ++count;
    if (capped && count > 1) count = 1;
    AprException::check(apr_thread_cond_signal(condition));
}

void Condition::wait() {
    ScopedLock guard(mutex);
    while (count <= 0) {
        // an interrupted or spurious return re-checks the count
        apr_thread_cond_wait(condition, mutex.getHandle());
    }
    --count;
}

bool Condition::waitFor(int64_t timeoutMicros) {
    ScopedLock guard(mutex);
    if (count > 0) {
        --count;
        return true;
    }
    if (apr_thread_cond_timedwait(condition, mutex.getHandle(), timeoutMicros) == APR_SUCCESS && count > 0) {
        --count;
        return true;
    }
    return false;
}

}  // namespace util
