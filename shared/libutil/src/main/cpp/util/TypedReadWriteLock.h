// Read-write locks built from spin locks, never waiting on a kernel object.
// WRITER_PRIORITY: a waiting writer closes a gate to new readers (the
// sub-agent registry). READER_PRIORITY: readers enter while any reader is
// inside, so overlapping readers can keep writers out (the configuration).
// Not reentrant; a read hold cannot be upgraded.
#pragma once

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

template <>
class KESTROVA_CAPABILITY("mutex") TypedReadWriteLock<WRITER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    TypedReadWriteLock() : writerCount_(0) {}

    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        writerCountLock_.lock();
        if (writerCount_++ == 0) readerGate_.lock();
        writerCountLock_.unlock();
        resource_.lock();
    }
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        resource_.unlock();
        writerCountLock_.lock();
        if (--writerCount_ == 0) readerGate_.unlock();
        writerCountLock_.unlock();
    }
    void lockRead() override KESTROVA_ACQUIRE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        readerGate_.lock();
        readers_.enter(resource_);
        readerGate_.unlock();
    }
    void unlockRead() override KESTROVA_RELEASE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { readers_.leave(resource_); }

private:
    SpinLock resource_;
    SpinLock readerGate_;
    detail::ReaderGroup readers_;
    int32_t writerCount_ KESTROVA_GUARDED_BY(writerCountLock_);
    SpinLock writerCountLock_;
};

template <>
class KESTROVA_CAPABILITY("mutex") TypedReadWriteLock<READER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { resource_.lock(); }
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { resource_.unlock(); }
    void lockRead() override KESTROVA_ACQUIRE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { readers_.enter(resource_); }
    void unlockRead() override KESTROVA_RELEASE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { readers_.leave(resource_); }

private:
    SpinLock resource_;
    detail::ReaderGroup readers_;
};

}  // namespace util
