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
    ReaderGroup() : count(0) {}
    void enter(SpinLock& resource) {
        countLock.lock();
        if (count++ == 0) resource.lock();
        countLock.unlock();
    }
    void leave(SpinLock& resource) {
        countLock.lock();
        if (--count == 0) resource.unlock();
        countLock.unlock();
    }

private:
    int32_t count;
    SpinLock countLock;
};
}  // namespace detail

template <ReadWritePriority Priority>
class TypedReadWriteLock;

template <>
class TypedReadWriteLock<WRITER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    TypedReadWriteLock() : writerCount(0) {}

    void lock() override {
        writerCountLock.lock();
        if (writerCount++ == 0) readerGate.lock();
        writerCountLock.unlock();
        resource.lock();
    }
    void unlock() override {
        resource.unlock();
        writerCountLock.lock();
        if (--writerCount == 0) readerGate.unlock();
        writerCountLock.unlock();
    }
    void lockRead() override {
        readerGate.lock();
        readers.enter(resource);
        readerGate.unlock();
    }
    void unlockRead() override { readers.leave(resource); }

private:
    SpinLock resource;
    SpinLock readerGate;
    detail::ReaderGroup readers;
    int32_t writerCount;
    SpinLock writerCountLock;
};

template <>
class TypedReadWriteLock<READER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    void lock() override { resource.lock(); }
    void unlock() override { resource.unlock(); }
    void lockRead() override { readers.enter(resource); }
    void unlockRead() override { readers.leave(resource); }

private:
    SpinLock resource;
    detail::ReaderGroup readers;
};

}  // namespace util
