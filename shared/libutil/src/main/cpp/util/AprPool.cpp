#include "util/AprPool.h"

#include <apr_allocator.h>
#include <apr_general.h>
#include <apr_thread_mutex.h>

#include <mutex>
#include <new>

#include "util/LeakChecker.h"

namespace util {

namespace detail {

void ensureAprInitialized() {
    // APR stays initialised for the life of the process: the host may still use
    // objects of ours while it exits, so no terminate is registered.
    static std::once_flag once;
    std::call_once(once, [] {
        if (apr_initialize() != APR_SUCCESS) throw std::bad_alloc();
    });
}

}  // namespace detail

AprPool::AprPool() : AprPool(nullptr) {}

AprPool::AprPool(apr_pool_t* parent) : pool_(nullptr) {
    detail::ensureAprInitialized();
    if (apr_pool_create_ex(&pool_, parent, nullptr, nullptr) != APR_SUCCESS) throw std::bad_alloc();
}

AprPool AprPool::createThreadSafe(apr_pool_t* parent, size_t maxFree) {
    detail::ensureAprInitialized();
    apr_allocator_t* allocator = nullptr;
    if (apr_allocator_create(&allocator) != APR_SUCCESS) throw std::bad_alloc();
    // Its only pointer lives in the pool's memory, which APR maps itself and
    // the leak checker never scans; it goes with the pool, whose owner the
    // checker does see.
    ignoreInLeakCheck(allocator);
    apr_allocator_max_free_set(allocator, maxFree);
    apr_pool_t* created = nullptr;
    if (apr_pool_create_ex(&created, parent, nullptr, allocator) != APR_SUCCESS) {
        apr_allocator_destroy(allocator);
        throw std::bad_alloc();
    }
    // From here the pool owns the allocator: destroying it destroys both.
    apr_allocator_owner_set(allocator, created);
    AprPool pool(created, Adopt{});
    apr_thread_mutex_t* mutex = nullptr;
    if (apr_thread_mutex_create(&mutex, APR_THREAD_MUTEX_DEFAULT, created) != APR_SUCCESS) throw std::bad_alloc();
    apr_allocator_mutex_set(allocator, mutex);
    return pool;
}

AprPool& AprPool::operator=(AprPool&& other) noexcept {
    if (this != &other) {
        reset();
        pool_ = other.pool_;
        other.pool_ = nullptr;
    }
    return *this;
}

void AprPool::reset() {
    if (pool_ != nullptr) {
        apr_pool_destroy(pool_);
        pool_ = nullptr;
    }
}

}  // namespace util
