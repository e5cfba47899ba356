// The CPU accounting of one worker thread: created on the thread when it
// starts, updated once per loop iteration, finished when the thread ends. The
// worker owns it; the dumping thread samples it through the thread handler.
// The handler that registered it must outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/AtomicReadWriteLock.h"
#include "util/consumption/Measurement.h"
#include "util/osapi/ThreadClockPThreads.h"

namespace util {
class TimeProvider;

namespace consumption {

class Handler;
class ThreadHandler;

class ThreadScope {
public:
    // Creates the scope on the calling thread and registers it (whatever the level).
    static void create(ThreadScope*& out, const boost::shared_ptr<Handler>& handler, const std::string& label);
    // One loop iteration: one atomic increment while measurement is on.
    static void update(ThreadScope* scope);
    // Iterations, real time and CPU time so far; zeros while measurement is off.
    static Measurement sample(ThreadScope* scope);
    // Stores the final values, frees the scope and clears the pointer.
    static void finish(ThreadScope*& scope);

    uint64_t getEntry() const { return entry_; }

private:
    ThreadScope() = default;
    bool measuring() const;

    ThreadHandler* handler_ = nullptr;
    std::unique_ptr<osapi::ThreadClockPThreads> clock_;
    TimeProvider* provider_ = nullptr;
    std::atomic<int32_t> pendingIterations_{0};
    AtomicReadWriteLock lock_;
    uint64_t totalIterations_ KESTROVA_GUARDED_BY(lock_) = 0;
    uint64_t startTime_ = 0;
    uint64_t entry_ = 0;
};

}  // namespace consumption
}  // namespace util
