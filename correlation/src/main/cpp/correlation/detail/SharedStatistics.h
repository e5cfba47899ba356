// One counter block in anonymous shared memory: processes forked after its
// creation (the workers of a cluster) count into the same block. The block
// type carries its own spin lock word; whoever reads or writes the block
// holds it. Owned by the statistics object that created it; the memory goes
// away with it.
#pragma once

#include <apr_shm.h>

#include <cstddef>

#include <boost/noncopyable.hpp>

#include "util/AprException.h"
#include "util/AprPool.h"

namespace correlation {

template <class Block>
class SharedStatistics : private boost::noncopyable {
public:
    // Creates the segment and places a Block built from the arguments in it.
    // Throws util::AprException when the segment cannot be made or has no
    // base address (a block that does not exist never reaches a counter).
    template <class... Arguments>
    explicit SharedStatistics(Arguments... arguments) : segment_(nullptr), block_(nullptr) {
        util::AprException::check(apr_shm_create(&segment_, sizeof(Block), nullptr, pool_.get()), "apr_shm_create");
        void* base = apr_shm_baseaddr_get(segment_);
        if (base == nullptr) {
            (void)apr_shm_destroy(segment_);
            throw util::AprException("apr_shm_baseaddr_get: no base address", APR_ENOMEM);
        }
        block_ = new (base) Block(arguments...);
    }
    ~SharedStatistics() {
        block_ = nullptr;
        (void)apr_shm_destroy(segment_);
    }

    Block& block() const { return *block_; }

private:
    util::AprPool pool_;
    apr_shm_t* segment_;
    Block* block_;
};

}  // namespace correlation
