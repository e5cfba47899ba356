// Where a util::zip::ZipWriter puts its archive bytes: an output that may take
// fewer bytes than offered (a bounded window) and cannot seek back. Owned by
// the writer's creator and used on the writer's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {
namespace zip {

class ZipOutput {
public:
    virtual ~ZipOutput() = default;
    // Takes up to length bytes and returns how many it took; fewer means full.
    virtual size_t write(const void* data, size_t length) = 0;
    // The number of bytes taken so far (the archive position).
    virtual uint64_t tell() = 0;
    // Called once when the archive is finished or abandoned; non-zero is a failure.
    virtual int close() = 0;
};

}  // namespace zip
}  // namespace util
