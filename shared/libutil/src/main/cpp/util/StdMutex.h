// The standard mutexes as capabilities, so that the fields they guard carry
// KESTROVA_GUARDED_BY and the compiler checks every access. Hold them through
// util::LockGuard; a condition waits on them with std::condition_variable_any.
// No virtual table: a namespace-scope one is initialised before any code runs.
// Not copyable; any thread may lock, the holder unlocks.
#pragma once

#include <mutex>
#include <type_traits>

#include "util/ThreadAnnotations.h"

namespace util {

template <class Native>
class KESTROVA_CAPABILITY("mutex") BasicStdMutex {
public:
    constexpr BasicStdMutex() = default;
    BasicStdMutex(const BasicStdMutex&) = delete;
    BasicStdMutex& operator=(const BasicStdMutex&) = delete;

    // The standard mutex is the primitive the analysis takes on trust.
    void lock() KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { native_.lock(); }
    void unlock() KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { native_.unlock(); }
    // One attempt, never waiting: true when the lock was taken.
    [[nodiscard]] bool tryLock() KESTROVA_TRY_ACQUIRE(true) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        return native_.try_lock();
    }

private:
    Native native_;
};

// Not reentrant: a holder that locks again deadlocks.
using StdMutex = BasicStdMutex<std::mutex>;
static_assert(std::is_trivially_destructible<StdMutex>::value, "no destructor runs at exit or unload");
// Reentrant for its holder. The analysis sees a second acquisition in one
// scope as an error; nested calls that lock again are fine.
using StdRecursiveMutex = BasicStdMutex<std::recursive_mutex>;

}  // namespace util
