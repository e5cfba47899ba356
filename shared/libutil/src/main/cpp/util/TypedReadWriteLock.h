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
    void enter(SpinLock& resource) {
        countLock_.lock();
        if (count_++ == 0) resource.lock();
        countLock_.unlock();
    }
    void leave(SpinLock& resource) {
        countLock_.lock();
        if (--count_ == 0) resource.unlock();
        countLock_.unlock();
    }

private:
    int32_t count_;
    SpinLock countLock_;
};
}  // namespace detail

template <ReadWritePriority Priority>
class TypedReadWriteLock;

template <>
class TypedReadWriteLock<WRITER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    TypedReadWriteLock() : writerCount_(0) {}

    void lock() override {
        writerCountLock_.lock();
        if (writerCount_++ == 0) readerGate_.lock();
        writerCountLock_.unlock();
        resource_.lock();
    }
    void unlock() override {
        resource_.unlock();
        writerCountLock_.lock();
        if (--writerCount_ == 0) readerGate_.unlock();
        writerCountLock_.unlock();
    }
    void lockRead() override {
        readerGate_.lock();
        readers_.enter(resource_);
        readerGate_.unlock();
    }
    void unlockRead() override { readers_.leave(resource_); }

private:
    SpinLock resource_;
    SpinLock readerGate_;
    detail::ReaderGroup readers_;
    int32_t writerCount_;
    SpinLock writerCountLock_;
};

template <>
class TypedReadWriteLock<READER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    void lock() override { resource_.lock(); }
    void unlock() override { resource_.unlock(); }
    void lockRead() override { readers_.enter(resource_); }
    void unlockRead() override { readers_.leave(resource_); }

private:
    SpinLock resource_;
    detail::ReaderGroup readers_;
};

}  // namespace util
