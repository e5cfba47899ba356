// One block of anonymous shared memory that the multi-process handler makes
// before it forks: children inherit the mapping at the same address, so every
// process of the cluster reads and writes the same bytes. Zeroed at creation.
// The handler never destroys its blocks (a correlation engine of the process
// may still point into them): it parks them with keepForProcessLifetime.
// Any thread of any process of the cluster.
#pragma once

#include <apr_shm.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "util/AprPool.h"

namespace agent {
namespace multiprocess {

class SharedMemoryBlock {
public:
    // Throws util::AprException when the memory cannot be made, std::bad_alloc
    // when its pool cannot.
    explicit SharedMemoryBlock(std::size_t size);
    ~SharedMemoryBlock();
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    void* getAddress() const { return address_; }
    std::size_t getSize() const { return size_; }
    pid_t getCreatorPid() const { return creatorPid_; }

private:
    util::AprPool pool_;
    apr_shm_t* segment_;
    void* address_;
    std::size_t size_;
    pid_t creatorPid_;
};

// Parks an object for the rest of the process: reachable, never destroyed
// (other objects, or other processes' expectations, still point into it).
void keepForProcessLifetime(std::shared_ptr<void> object);

template <class T>
T* keepForProcessLifetime(std::unique_ptr<T> object) {
    T* kept = object.get();
    if (kept != nullptr) keepForProcessLifetime(std::shared_ptr<void>(std::move(object)));
    return kept;
}

}  // namespace multiprocess
}  // namespace agent
