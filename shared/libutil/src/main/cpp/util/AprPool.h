// The one owner of an APR pool: a root pool, a child pool of another, or a
// pool with an allocator of its own that several threads may allocate from.
// Destroying the owner destroys the pool and everything allocated in it; it
// is movable, never copyable. A pool without its own locked allocator is used
// by one thread at a time.
#pragma once

#include <apr_pools.h>

#include <cstddef>

namespace util {

class AprPool {
public:
    // A root pool; starts APR on first use. Throws std::bad_alloc.
    AprPool();
    // A child pool of parent (a root pool when parent is null). Requires: parent
    // outlives this object. Throws std::bad_alloc.
    explicit AprPool(apr_pool_t* parent);
    // A pool with an allocator of its own, guarded by a mutex so that several
    // threads may allocate; maxFree is the allocator's retained free memory in
    // bytes (0: no limit). Requires: parent, when given, outlives the pool.
    // Throws std::bad_alloc.
    static AprPool createThreadSafe(apr_pool_t* parent, size_t maxFree);

    AprPool(AprPool&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
    AprPool& operator=(AprPool&& other) noexcept;
    AprPool(const AprPool&) = delete;
    AprPool& operator=(const AprPool&) = delete;
    ~AprPool() { reset(); }

    // Null once moved from or reset.
    apr_pool_t* get() const { return pool_; }
    // Destroys the pool now.
    void reset();

private:
    struct Adopt {};
    AprPool(apr_pool_t* pool, Adopt) : pool_(pool) {}

    apr_pool_t* pool_;
};

// A child pool: the same owner, named for where a parent is required.
class AprSubPool : public AprPool {
public:
    // A child of parent, or a root pool when parent is null.
    // Requires: parent outlives this object. Throws std::bad_alloc.
    explicit AprSubPool(apr_pool_t* parent) : AprPool(parent) {}
};

namespace detail {
// Initialises APR once per process, before the first pool is created.
void ensureAprInitialized();
}  // namespace detail

}  // namespace util
