// A Lock over an unnested APR mutex paired with a condition. Not reentrant:
// a holder that locks again waits for itself.
#pragma once

#include <apr_pools.h>
#include <apr_thread_cond.h>
#include <apr_thread_mutex.h>

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

class KESTROVA_CAPABILITY("mutex") NonReentrantMonitor : public Lock, private boost::noncopyable {
public:
    // Requires: pool outlives the monitor. APR failures throw.
    explicit NonReentrantMonitor(apr_pool_t* pool);
    ~NonReentrantMonitor() override;

    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

private:
    apr_thread_cond_t* condition_;
    apr_thread_mutex_t* mutex_;
    bool locked_;
};

}  // namespace util
