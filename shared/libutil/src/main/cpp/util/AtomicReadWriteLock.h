// A writer-preferring read-write lock in one atomic word that never waits on a
// kernel object: bit 0 is a writer's claim, every reader inside adds 2. For
// shared data read often and written seldom (OS result caches, sensor
// configuration). Not reentrant; a read hold cannot be upgraded.
#pragma once

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

class KESTROVA_CAPABILITY("mutex") AtomicReadWriteLock : public Lock, private boost::noncopyable {
public:
    AtomicReadWriteLock() : word_(0) {}

    // Claims bit 0, then waits for the readers already inside to leave.
    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { lockWriteInline(&word_); }
    // Enters unless a writer has claimed the lock; backs out and waits if so.
    void lockRead() override KESTROVA_ACQUIRE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { lockReadInline(&word_); }
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { unlockInline(&word_); }
    void unlockRead() override KESTROVA_RELEASE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        unlockReadInline(&word_);
    }

    // Whether a writer holds or waits for the lock: a snapshot that may be stale
    // at once, for tests and diagnostics.
    bool writerClaimed() const { return (__atomic_load_n(&word_, __ATOMIC_RELAXED) & 1) != 0; }

    // The same protocol on a bare word that a class embeds instead of a lock
    // (or that lies in shared memory).
    static void lockWriteInline(int32_t* word);
    static void lockReadInline(int32_t* word);
    static void unlockInline(int32_t* word);
    static void unlockReadInline(int32_t* word) { __atomic_sub_fetch(word, 2, __ATOMIC_SEQ_CST); }

private:
    int32_t word_;
};

}  // namespace util
