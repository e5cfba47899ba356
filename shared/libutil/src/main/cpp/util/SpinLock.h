// Spin locks: the bare spin word (a 32-bit integer, 0 free, 1 held), its
// back-off routine, and util::SpinLock, the word behind the Lock interface
// (util::CompactSpinLock is the word alone as a capability). Not reentrant;
// no owner is recorded, so any thread may release. Keep the guarded sections
// short.
#pragma once

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

typedef int32_t SpinWord;

// The slow path of an acquisition: returns once the calling thread changed the
// word from 0 to 1. Spins 32 times, yields 8 times, then sleeps 1 ms a try.
void spinWait(SpinWord* word);

// One compare-and-swap from 0 to 1; true when the word was taken.
[[nodiscard]] inline bool spinTryAcquire(SpinWord* word) {
    SpinWord expected = 0;
    return __atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

// Acquires a bare word out of line.
void spinLockAcquire(SpinWord* word);

namespace detail {
// One step of the back-off ladder shared by the spinning locks: a pause hint
// for attempts 0 to 31, a yield up to 39, then a 1 ms sleep.
void spinBackOff(unsigned attempt);
// The step for attempt, then the next attempt (it stops growing once the
// ladder sleeps).
void spinBackOffStep(unsigned& attempt);
}  // namespace detail

class KESTROVA_CAPABILITY("mutex") SpinLock : public Lock, private boost::noncopyable {
public:
    SpinLock() : word_(0) {}

    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        if (!spinTryAcquire(&word_)) spinWait(&word_);
    }
    // One attempt, never waiting: true when the lock was taken.
    [[nodiscard]] bool tryLock() KESTROVA_TRY_ACQUIRE(true) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        return spinTryAcquire(&word_);
    }
    void lockRead() override KESTROVA_ACQUIRE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { lock(); }
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { unlock(&word_); }
    void unlockRead() override KESTROVA_RELEASE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { unlock(&word_); }

    // Releases a bare word (store 0 with release ordering).
    static void unlock(SpinWord* word) { __atomic_store_n(word, 0, __ATOMIC_RELEASE); }

private:
    SpinWord word_;
};

}  // namespace util
