// APR pools for the owners of APR objects (mutexes, conditions, threads, files):
// a root pool, a child pool, and a root pool with its own mutex-guarded
// allocator that several threads may allocate from. The holder owns the pool;
// a pool of AprPool or AprSubPool is used by one thread at a time.
#pragma once

#include <apr_pools.h>

#include <cstddef>

#include <boost/noncopyable.hpp>

namespace util {

class AprPool : private boost::noncopyable {
public:
    // Throws std::bad_alloc when APR cannot create the pool.
    AprPool();
    ~AprPool();
    apr_pool_t* get() const { return pool_; }

private:
    apr_pool_t* pool_;
};

class AprSubPool : private boost::noncopyable {
public:
    // A child of parent, or a root pool when parent is null.
    // Requires: parent outlives this object. Throws std::bad_alloc on failure.
    explicit AprSubPool(apr_pool_t* parent);
    ~AprSubPool();
    apr_pool_t* get() const { return pool_; }

private:
    apr_pool_t* pool_;
};

// Creates a pool with an allocator of its own, guarded by a mutex so that
// several threads may allocate; destroying the pool destroys the allocator.
// maxFree is the allocator's retained free memory in bytes (0: no limit).
// Throws std::bad_alloc on failure, leaving out null.
void createAprPool(apr_pool_t** out, apr_pool_t* parent, size_t maxFree);

namespace detail {
// Initialises APR once per process, before the first pool is created.
void ensureAprInitialized();
}  // namespace detail

}  // namespace util
