// A whole file mapped read-only into memory, so that its bytes can be handed
// on without copying (crash reports copy their text files from such maps).
// The mapping covers the size at opening; construction and destruction belong
// to one thread, the bytes may be read from any.
#pragma once

#include <apr_pools.h>

#include <cstddef>
#include <memory>
#include <string>

namespace util {
namespace file {

class MMap {
public:
    // Maps the file; with a null pool the map starts APR and makes a pool of
    // its own. Missing, unreadable and empty files throw util::AprException.
    MMap(const std::string& path, apr_pool_t* pool);
    ~MMap();
    MMap(const MMap&) = delete;
    MMap& operator=(const MMap&) = delete;

    const void* getData() const;
    size_t getSize() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace file
}  // namespace util
