// One thread's share of a RecyclingPool: up to CAPACITY fresh objects, and of
// them as many places counted in the pool (credits) as its thread may take
// without the pool's lock. Lives in the thread's engine record; only its own
// thread takes from it. The pool takes the credits back when a take would
// otherwise be refused, and the objects when the thread ends or the pool goes.
#pragma once

#include <atomic>
#include <cstdint>

#include <boost/noncopyable.hpp>

namespace correlation {

template <class T>
class RecyclingPool;

template <class T>
class RecyclingPoolCache : private boost::noncopyable {
public:
    static constexpr uint32_t CAPACITY = 4;

    RecyclingPoolCache() : pool_(nullptr), credits_(0), busy_(false), objectCount_(0) {}
    // Gives credits and objects back to the pool (the thread ends).
    ~RecyclingPoolCache() {
        RecyclingPool<T>* pool = pool_.load(std::memory_order_acquire);
        if (pool != nullptr) pool->detach(*this);
    }

    uint32_t getCredits() const { return credits_.load(std::memory_order_relaxed); }
    uint32_t getObjectCount() const { return objectCount_; }

private:
    friend class RecyclingPool<T>;

    std::atomic<RecyclingPool<T>*> pool_;
    std::atomic<uint32_t> credits_;
    // Set by the owner while it takes without the lock.
    std::atomic<bool> busy_;
    // Only the owner, or the pool under its lock when the owner is gone.
    T* objects_[CAPACITY];
    uint32_t objectCount_;
};

}  // namespace correlation
