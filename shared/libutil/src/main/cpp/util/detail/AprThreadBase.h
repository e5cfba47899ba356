// The type-independent part of util::AprThread: the thread's APR pool, the
// handle published under a start lock, the done flag, start and the waiting
// part of join. Owned by the thread object's creator; only one thread joins.
#pragma once

#include <apr_thread_proc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/AprPool.h"
#include "util/CompactSpinLock.h"

namespace util {
namespace detail {

class AprThreadBase : private boost::noncopyable {
public:
    virtual ~AprThreadBase();

    bool hasThread() const { return thread_.load() != nullptr; }
    bool isDone() const { return done_.load(); }

    // Creates and starts the joinable thread running entry with this object as
    // data. Stack sizes below 1 MiB (0 included) give the default rule: at
    // least 1 MiB, or the larger platform default.
    // Requires: not started yet (IllegalStateException "!thread").
    void start(apr_thread_start_t entry, size_t stackSize);

    // Waits for the thread; with a time-out of 0 or more, throws status 110
    // (ETIMEDOUT) when the function has not finished in time and keeps the
    // thread joinable. Requires: a thread (IllegalStateException "hasThread()").
    void join(int64_t timeoutMicros);

protected:
    AprThreadBase();

    // Run first on the new thread: waits until start has published the handle
    // and checks that it is this thread's.
    void awaitStart(apr_thread_t* self);
    // Run last on the new thread: publishes done and frees the thread's pool.
    void finish(apr_thread_t* self);

private:
    AprPool pool_;
    // Guards no field: start holds it until the handle is published, so that
    // the new thread's first look waits for it.
    CompactSpinLock startLock_;
    std::atomic<apr_thread_t*> thread_;
    std::atomic<bool> done_;
};

}  // namespace detail
}  // namespace util
