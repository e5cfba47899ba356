// A bounded pool of engine objects (sub-paths, nodes): a live counter (one of
// the correlation state's pool sizes, written only under the pool's lock and
// read by anyone), a capacity and a free list of released objects, made fresh
// and kept for reuse up to a bound, so that steady tracing allocates nothing.
// Threads may also take through their own RecyclingPoolCache, which holds a few
// objects already counted (credits) and needs no lock; a take that would be
// refused at the capacity first takes every idle credit back, so refusals
// stay those of the pool without caches. Owned by the engine; any thread (spin lock).
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <boost/noncopyable.hpp>

#include "correlation/AsymmetricFence.h"
#include "correlation/PathStatistics.h"
#include "correlation/PoolShortageException.h"
#include "correlation/RecyclingPoolCache.h"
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
        : capacity_(capacity), counter_(counter), maximumKept_(maximumKept), reclaiming_(false) {
        freeList_.reserve(reserved);
    }
    // Requires: no thread takes any more. Caches still attached lose their objects.
    ~RecyclingPool() {
        util::LockGuard guard(lock_);
        for (RecyclingPoolCache<T>* cache : caches_) {
            for (uint32_t i = 0; i < cache->objectCount_; ++i) delete cache->objects_[i];
            cache->objectCount_ = 0;
            cache->credits_.store(0, std::memory_order_relaxed);
            cache->pool_.store(nullptr, std::memory_order_release);
        }
        for (T* object : freeList_) delete object;
    }

    // Lets the calling thread take through cache from now on; false (the cache
    // stays unused) where the process cannot take credits back safely.
    // Requires: cache belongs to the calling thread and is attached to no pool.
    bool attach(RecyclingPoolCache<T>& cache) {
        if (!isAsymmetricFenceAvailable()) return false;
        util::LockGuard guard(lock_);
        try {
            caches_.push_back(&cache);
        } catch (const std::bad_alloc&) {
            return false;
        }
        cache.pool_.store(this, std::memory_order_release);
        hasCaches_.store(true, std::memory_order_relaxed);
        return true;
    }

    // Gives the cache's credits and objects back and forgets it. The cache's
    // thread, or any thread once that one has ended.
    void detach(RecyclingPoolCache<T>& cache) {
        T* surplus[RecyclingPoolCache<T>::CAPACITY];
        uint32_t surplusCount = 0;
        {
            util::LockGuard guard(lock_);
            caches_.erase(std::remove(caches_.begin(), caches_.end(), &cache), caches_.end());
            storeCounter(*counter_, loadCounter(*counter_) - cache.credits_.load(std::memory_order_relaxed));
            cache.credits_.store(0, std::memory_order_relaxed);
            for (uint32_t i = 0; i < cache.objectCount_; ++i) {
                if (freeList_.size() < maximumKept_ && freeList_.size() < freeList_.capacity()) {
                    freeList_.push_back(cache.objects_[i]);
                } else {
                    surplus[surplusCount++] = cache.objects_[i];
                }
            }
            cache.objectCount_ = 0;
            cache.pool_.store(nullptr, std::memory_order_release);
        }
        for (uint32_t i = 0; i < surplusCount; ++i) delete surplus[i];
    }

    // take() through the calling thread's cache (null: none): an object
    // counted in advance needs no lock; otherwise the lock is taken once for
    // this object and up to the cache's capacity more from the free list.
    T* take(RecyclingPoolCache<T>* cache) {
        if (cache == nullptr || cache->pool_.load(std::memory_order_relaxed) != this) return take();
        // Against reclaimCredits: busy is stored before the flag is read; the
        // reclaiming thread's heavy fence stands in for the full barrier.
        cache->busy_.store(true, std::memory_order_relaxed);
        lightFence();
        if (!reclaiming_.load(std::memory_order_acquire)) {
            const uint32_t credits = cache->credits_.load(std::memory_order_relaxed);
            if (credits != 0) {
                cache->credits_.store(credits - 1, std::memory_order_relaxed);
                T* object = cache->objects_[--cache->objectCount_];
                cache->busy_.store(false, std::memory_order_release);
                return object;
            }
        }
        cache->busy_.store(false, std::memory_order_release);
        return takeRefilling(*cache);
    }

    // The capacity is reached even after every idle credit was taken back.
    bool isExhausted() {
        if (loadCounter(*counter_) < capacity_) return false;
        util::LockGuard guard(lock_);
        if (loadCounter(*counter_) >= capacity_) reclaimCredits();
        return loadCounter(*counter_) >= capacity_;
    }

    // A fresh object, counted. Throws correlation::PoolShortageException at the
    // capacity or without memory.
    T* take() {
        T* object = nullptr;
        {
            util::LockGuard guard(lock_);
            if (loadCounter(*counter_) >= capacity_) reclaimCredits();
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
    // Objects in use: counted, and not held ready as a credit of a cache.
    uint32_t getCount() const {
        if (!hasCaches_.load(std::memory_order_relaxed)) return loadCounter(*counter_);
        util::LockGuard guard(lock_);
        uint32_t count = loadCounter(*counter_);
        for (const RecyclingPoolCache<T>* cache : caches_) count -= cache->getCredits();
        return count;
    }
    // The counter has reached the mark (unsigned comparison).
    bool isAtLeast(uint32_t mark) const { return loadCounter(*counter_) >= mark; }
    size_t getKeptCount() {
        util::LockGuard guard(lock_);
        return freeList_.size();
    }

private:
    // The slow path of take(cache): credits of the cache first (left by a
    // reclaim that found it busy), else one object counted for the caller and
    // the cache refilled from the free list, as far as the capacity allows.
    // Throws correlation::PoolShortageException at the capacity.
    T* takeRefilling(RecyclingPoolCache<T>& cache) {
        T* object = nullptr;
        {
            util::LockGuard guard(lock_);
            const uint32_t credits = cache.credits_.load(std::memory_order_relaxed);
            if (credits != 0) {
                cache.credits_.store(credits - 1, std::memory_order_relaxed);
                return cache.objects_[--cache.objectCount_];
            }
            if (loadCounter(*counter_) >= capacity_) reclaimCredits();
            uint32_t count = loadCounter(*counter_);
            if (count >= capacity_) throw PoolShortageException();
            ++count;
            if (cache.objectCount_ != 0) {
                // An object whose credit was taken back.
                object = cache.objects_[--cache.objectCount_];
            } else if (!freeList_.empty()) {
                object = freeList_.back();
                freeList_.pop_back();
            }
            if (object != nullptr) {
                const size_t moved = std::min<size_t>(RecyclingPoolCache<T>::CAPACITY - cache.objectCount_, freeList_.size());
                std::copy(freeList_.end() - static_cast<std::ptrdiff_t>(moved), freeList_.end(),
                          cache.objects_ + cache.objectCount_);
                freeList_.resize(freeList_.size() - moved);
                cache.objectCount_ += static_cast<uint32_t>(moved);
                const uint32_t granted =
                    reclaiming_.load(std::memory_order_relaxed) ? 0 : std::min(cache.objectCount_, capacity_ - count);
                cache.credits_.store(granted, std::memory_order_relaxed);
                count += granted;
            }
            storeCounter(*counter_, count);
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

    // Takes every credit back from the caches (none of which is in the middle
    // of a take afterwards) and counts them off.
    void reclaimCredits() KESTROVA_REQUIRES(lock_) {
        if (caches_.empty()) return;
        reclaiming_.store(true, std::memory_order_relaxed);
        if (!heavyFence()) return;  // caches stay bypassed: their owners spend their credits under the lock
        uint32_t reclaimed = 0;
        for (RecyclingPoolCache<T>* cache : caches_) {
            // Only a thread in the middle of its few instructions of take holds
            // busy; one that stopped there for good (a forked child) keeps its credits.
            for (uint32_t spin = 0; spin < 10000 && cache->busy_.load(std::memory_order_acquire); ++spin) {
                if (spin < 100) {
                    __builtin_ia32_pause();
                } else {
                    sched_yield();  // its thread lost the processor in the middle
                }
            }
            if (cache->busy_.load(std::memory_order_acquire)) continue;
            reclaimed += cache->credits_.exchange(0, std::memory_order_acq_rel);
        }
        storeCounter(*counter_, loadCounter(*counter_) - reclaimed);
        reclaiming_.store(false, std::memory_order_release);
    }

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
    mutable util::SpinLock lock_;
    std::vector<T*> freeList_ KESTROVA_GUARDED_BY(lock_);
    std::vector<RecyclingPoolCache<T>*> caches_ KESTROVA_GUARDED_BY(lock_);
    // Set while credits are taken back: caches are then bypassed.
    std::atomic<bool> reclaiming_;
    std::atomic<bool> hasCaches_{false};
};

}  // namespace correlation
