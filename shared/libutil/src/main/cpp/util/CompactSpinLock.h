// A spin word as a capability: four bytes, no virtual table, standard layout,
// for dense objects and records in shared memory where a util::SpinLock does
// not fit. Hold it through util::LockGuard. Not reentrant; any thread may lock.
#pragma once

#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace util {

class KESTROVA_CAPABILITY("mutex") CompactSpinLock {
public:
    CompactSpinLock() = default;
    CompactSpinLock(const CompactSpinLock&) = delete;
    CompactSpinLock& operator=(const CompactSpinLock&) = delete;

    // The word's atomics are the primitive the analysis takes on trust.
    void lock() KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        if (!spinTryAcquire(&word_)) spinWait(&word_);
    }
    // One attempt, never waiting: true when the lock was taken.
    [[nodiscard]] bool tryLock() KESTROVA_TRY_ACQUIRE(true) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        return spinTryAcquire(&word_);
    }
    void unlock() KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { SpinLock::unlock(&word_); }

private:
    SpinWord word_ = 0;
};
// Records in shared memory keep their layout with it in place of a word.
static_assert(sizeof(CompactSpinLock) == sizeof(SpinWord), "a compact spin lock is its word");

}  // namespace util
