/*
 * Wraps an APR mutex and turns failing statuses of creating, locking and unlocking into
 * exceptions; tryLock() polls instead and reports by status.
 */
#include "util/Mutex.h"

#include "util/AprException.h"
#include "util/HotPath.h"
#include "util/Sleep.h"

namespace util {

Mutex::Mutex(apr_pool_t* pool, unsigned kind) : handle_(nullptr) {
    AprException::check(apr_thread_mutex_create(&handle_, kind, pool));
}

Mutex::~Mutex() {
    if (handle_ != nullptr) apr_thread_mutex_destroy(handle_);
}

KESTROVA_HOT void Mutex::lock() { AprException::check(apr_thread_mutex_lock(handle_)); }

KESTROVA_HOT void Mutex::unlock() { AprException::check(apr_thread_mutex_unlock(handle_)); }

apr_status_t Mutex::tryLock(int64_t timeoutMicros) {
    if (timeoutMicros < 0) return APR_EBUSY;
    int64_t waited = 0;
    for (;;) {
        if (!APR_STATUS_IS_EBUSY(apr_thread_mutex_trylock(handle_))) return APR_SUCCESS;
        // Counts nominal sleep, not measured time. A time-out of 1500 allows two tries, and even
        // the last failed try sleeps before returning.
        waited += 1000;
        sleepMicroseconds(1000);
        if (waited > timeoutMicros) return APR_EBUSY;
    }
}

}  // namespace util
