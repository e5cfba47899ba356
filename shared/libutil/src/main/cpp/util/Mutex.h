// A Lock over one APR thread mutex, for sections where a waiter must sleep in
// the kernel. Created nested (reentrant for its owner) unless the owner asks
// otherwise; the APR pool given belongs to the owner and outlives the mutex.
#pragma once

#include <apr_pools.h>
#include <apr_thread_mutex.h>

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

class KESTROVA_CAPABILITY("mutex") Mutex : public Lock, private boost::noncopyable {
public:
    // kind: APR_THREAD_MUTEX_DEFAULT (0), _NESTED (1) or _UNNESTED (2).
    // Failures throw the APR status.
    Mutex(apr_pool_t* pool, unsigned kind);
    ~Mutex() override;

    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

    // Tries every millisecond until the time-out (microseconds) has passed:
    // APR_SUCCESS when taken, APR_EBUSY otherwise; a negative time-out returns
    // APR_EBUSY without trying, 0 tries once.
    [[nodiscard]] apr_status_t tryLock(int64_t timeoutMicros);

    apr_thread_mutex_t* getHandle() const { return handle_; }

private:
    apr_thread_mutex_t* handle_;
};

}  // namespace util
