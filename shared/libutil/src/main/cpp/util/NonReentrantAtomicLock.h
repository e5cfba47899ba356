// A lock that spins briefly with compare-and-swap and then sleeps on an APR
// condition; for short sections that are sometimes contended (the string
// cache). Not reentrant and without an owner: any thread may unlock.
#pragma once

#include <apr_pools.h>
#include <apr_thread_cond.h>
#include <apr_thread_mutex.h>

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

class KESTROVA_CAPABILITY("mutex") NonReentrantAtomicLock : public Lock, private boost::noncopyable {
public:
    // Requires: pool outlives the lock. APR failures throw the status.
    explicit NonReentrantAtomicLock(apr_pool_t* pool);
    ~NonReentrantAtomicLock() override;

    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

private:
    int32_t flag_;
    int32_t waiters_;
    apr_thread_cond_t* condition_;
    apr_thread_mutex_t* mutex_;
};

}  // namespace util
