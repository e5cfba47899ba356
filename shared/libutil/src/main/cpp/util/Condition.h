// A counting event over an APR condition: each signal wakes one waiter or stays
// pending for a later wait; a capped condition keeps at most one pending
// signal. Any thread may signal or wait; no lock of the caller is needed.
#pragma once

#include <apr_pools.h>
#include <apr_thread_cond.h>

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/Mutex.h"

namespace util {

class Condition : private boost::noncopyable {
public:
    // Requires: pool outlives the condition. APR failures throw.
    Condition(apr_pool_t* pool, bool capped);
    ~Condition();

    void signal();
    // Blocks until a signal is pending and consumes it.
    void wait();
    // Waits once for at most the time-out; true when a signal was consumed.
    [[nodiscard]] bool waitFor(int64_t timeoutMicros);

private:
    const bool capped_;
    apr_thread_cond_t* condition_;
    Mutex mutex_;
    int32_t count_ KESTROVA_GUARDED_BY(mutex_);
};

}  // namespace util
