// Read-write locks that spin, yield and sleep, never waiting on a kernel object.
// WRITER_PRIORITY: a waiting writer closes a gate to new readers (the
// sub-agent registry). READER_PRIORITY: readers enter while any reader is
// inside, so overlapping readers can keep writers out (the configuration).
// Not reentrant; a read hold cannot be upgraded.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/noncopyable.hpp>

#include "util/Lock.h"
#include "util/SpinLock.h"

namespace util {

enum ReadWritePriority { READER_PRIORITY = 0, WRITER_PRIORITY = 1 };

namespace detail {
// The readers inside as one group: the first to enter takes the resource for
// all of them, the last to leave releases it.
class ReaderGroup {
public:
    ReaderGroup() : count_(0) {}
    // The resource stays held across calls: beyond what the analysis follows.
    void enter(SpinLock& resource) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        countLock_.lock();
        if (count_++ == 0) resource.lock();
        countLock_.unlock();
    }
    void leave(SpinLock& resource) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        countLock_.lock();
        if (--count_ == 0) resource.unlock();
        countLock_.unlock();
    }

private:
    int32_t count_ KESTROVA_GUARDED_BY(countLock_);
    SpinLock countLock_;
};
}  // namespace detail

template <ReadWritePriority Priority>
class TypedReadWriteLock;

// One 64-bit word: the readers inside (bits 0-30), the writer inside (bit 31)
// and the writers inside or waiting (bits 32-63). A writer counts itself in
// first, which keeps new readers out, and enters once no reader and no writer
// is inside; readers enter only while no writer is inside or waiting.
template <>
class KESTROVA_CAPABILITY("mutex") TypedReadWriteLock<WRITER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    TypedReadWriteLock() : word_(0) {}

    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        std::uint64_t expected = 0;
        if (!word_.compare_exchange_strong(expected, WRITER | WRITER_INSIDE, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
            lockSlowly();
        }
    }
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        word_.fetch_sub(WRITER | WRITER_INSIDE, std::memory_order_release);
    }
    void lockRead() override KESTROVA_ACQUIRE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        if (word_.fetch_add(1, std::memory_order_acquire) >= WRITER) backOffAndReadLock();
    }
    void unlockRead() override KESTROVA_RELEASE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        word_.fetch_sub(1, std::memory_order_release);
    }

    // The writers inside or waiting: a snapshot that may be stale at once, for
    // tests and diagnostics.
    std::uint64_t writersClaiming() const { return word_.load(std::memory_order_relaxed) / WRITER; }

private:
    static constexpr std::uint64_t WRITER_INSIDE = 1ULL << 31;
    static constexpr std::uint64_t READERS = WRITER_INSIDE - 1;
    static constexpr std::uint64_t WRITER = 1ULL << 32;

    void lockSlowly();
    // A reader that found a writer inside or waiting: leaves again, waits
    // until no writer is left, and retries.
    void backOffAndReadLock();

    std::atomic<std::uint64_t> word_;
};

template <>
class KESTROVA_CAPABILITY("mutex") TypedReadWriteLock<READER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { resource_.lock(); }
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { resource_.unlock(); }
    void lockRead() override KESTROVA_ACQUIRE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { readers_.enter(resource_); }
    void unlockRead() override KESTROVA_RELEASE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        readers_.leave(resource_);
    }

private:
    // Guards no field: the writers' side of this lock.
    SpinLock resource_;
    detail::ReaderGroup readers_;
};

}  // namespace util
