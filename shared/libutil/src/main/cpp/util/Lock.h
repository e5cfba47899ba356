// The interface shared by the agent's locks, so that code needing a lock can be
// handed a spin lock, a mutex or a read-write lock alike. The read side defaults
// to the exclusive side for locks that are not read-write locks.
#pragma once

namespace util {

class Lock {
public:
    virtual ~Lock() = default;
    virtual void lock() = 0;
    virtual void lockRead() { lock(); }
    virtual void unlock() = 0;
    virtual void unlockRead() { unlock(); }
};

}  // namespace util
