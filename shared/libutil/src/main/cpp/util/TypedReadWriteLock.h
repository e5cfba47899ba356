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

template <ReadWritePriority Priority>
class TypedReadWriteLock;

template <>
class TypedReadWriteLock<WRITER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    TypedReadWriteLock() : readerCount(0), writerCount(0) {}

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
        readerCountLock.lock();
        if (readerCount++ == 0) resource.lock();
        readerCountLock.unlock();
        readerGate.unlock();
    }
    void unlockRead() override {
        readerCountLock.lock();
        if (--readerCount == 0) resource.unlock();
        readerCountLock.unlock();
    }

private:
    SpinLock resource;
    SpinLock readerGate;
    int32_t readerCount;
    SpinLock readerCountLock;
    int32_t writerCount;
    SpinLock writerCountLock;
};

template <>
class TypedReadWriteLock<READER_PRIORITY> : public Lock, private boost::noncopyable {
public:
    TypedReadWriteLock() : readerCount(0) {}

    void lock() override { resource.lock(); }
    void unlock() override { resource.unlock(); }
    void lockRead() override {
        readerCountLock.lock();
        if (readerCount++ == 0) resource.lock();
        readerCountLock.unlock();
    }
    void unlockRead() override {
        readerCountLock.lock();
        if (--readerCount == 0) resource.unlock();
        readerCountLock.unlock();
    }

private:
    SpinLock resource;
    int32_t readerCount;
    SpinLock readerCountLock;
};

}  // namespace util
