// A bounded pool of engine objects (sub-paths, nodes): a live counter (one of
// the correlation state's pool sizes, written only under the pool's lock and
// read by anyone), a capacity and a free list of released objects, made fresh
// and kept for reuse up to a bound, so that steady tracing allocates nothing.
// Owned by the engine; any thread (spin lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <boost/noncopyable.hpp>

#include "correlation/detail/PathStatistics.h"
#include "correlation/detail/PoolShortageException.h"
#include "util/LockGuard.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

// How a released object is made fresh again: destroyed and constructed anew,
// unless its class offers a cheaper recycle().
template <class T>
auto recycleObject(T* object, int) -> decltype(object->recycle(), void()) {
    object->recycle();
}
template <class T>
void recycleObject(T* object, long) {
    object->~T();
    new (object) T();
}

template <class T>
class RecyclingPool : private boost::noncopyable {
public:
    // counter: the live count, not owned. reserved: free-list room taken now;
    // maximumKept: released objects beyond it are freed.
    RecyclingPool(uint32_t capacity, uint32_t* counter, size_t reserved, size_t maximumKept)
        : capacity_(capacity), counter_(counter), maximumKept_(maximumKept) {
        freeList_.reserve(reserved);
    }
    ~RecyclingPool() {
        for (T* object : freeList_) delete object;
    }

    // A fresh object, counted. Throws correlation::PoolShortageException at the
    // capacity or without memory.
    T* take() {
        T* object = nullptr;
        {
            util::LockGuard guard(lock_);
            const uint32_t count = loadCounter(*counter_);
            if (count >= capacity_) throw PoolShortageException();
            // Every writer holds the lock: a plain store keeps the count exact
            // for the readers without a locked instruction.
            storeCounter(*counter_, count + 1);
            if (!freeList_.empty()) {
                object = freeList_.back();
                freeList_.pop_back();
            }
        }
        if (object == nullptr) {
            object = new (std::nothrow) T();
            if (object == nullptr) {
                util::LockGuard guard(lock_);
                storeCounter(*counter_, loadCounter(*counter_) - 1);
                throw PoolShortageException();
            }
        }
        return object;
    }

    // Makes the object fresh and keeps it, or frees it.
    void give(T* object) {
        recycleObject(object, 0);
        {
            util::LockGuard guard(lock_);
            storeCounter(*counter_, loadCounter(*counter_) - 1);
            if (freeList_.size() < maximumKept_) {
                try {
                    // Reserved room: no allocation on the hot path.
                    freeList_.push_back(object);
                    return;
                } catch (const std::bad_alloc&) {
                }
            }
        }
        delete object;
    }

    // give() for every object, with one pass of the lock; prepare(object)
    // runs on each just before it is made fresh (in the same pass, while it
    // is in the cache). When prepare throws, the objects before that one are
    // still given back and the exception goes on.
    template <class F>
    void giveAll(const std::vector<T*>& objects, F prepare) {
        size_t ready = 0;
        try {
            for (; ready < objects.size(); ++ready) {
                prepare(objects[ready]);
                recycleObject(objects[ready], 0);
            }
        } catch (...) {
            keepOrFree(objects, ready);
            throw;
        }
        keepOrFree(objects, ready);
    }

    uint32_t getCapacity() const { return capacity_; }
    uint32_t getCount() const { return loadCounter(*counter_); }
    // The counter has reached the mark (unsigned comparison).
    bool isAtLeast(uint32_t mark) const { return loadCounter(*counter_) >= mark; }
    size_t getKeptCount() {
        util::LockGuard guard(lock_);
        return freeList_.size();
    }

private:
    // Takes the first count objects (fresh) back: counted off, kept up to the bound, the rest freed.
    void keepOrFree(const std::vector<T*>& objects, size_t count) {
        size_t kept = 0;
        {
            util::LockGuard guard(lock_);
            storeCounter(*counter_, loadCounter(*counter_) - static_cast<uint32_t>(count));
            try {
                // Reserved room: no allocation on the hot path.
                for (; kept < count && freeList_.size() < maximumKept_; ++kept) freeList_.push_back(objects[kept]);
            } catch (const std::bad_alloc&) {
            }
        }
        for (size_t i = kept; i < count; ++i) delete objects[i];
    }

    const uint32_t capacity_;
    uint32_t* counter_;
    const size_t maximumKept_;
    util::SpinLock lock_;
    std::vector<T*> freeList_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation
