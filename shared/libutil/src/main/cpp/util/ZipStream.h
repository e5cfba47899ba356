// An input stream over its own util::ZipStreamBuf: add files through
// buffer(), read the archive from the stream. Owned by its user; reading
// belongs to one thread, the buffer's source calls to any.
#pragma once

#include <istream>

#include "util/ZipStreamBuf.h"

namespace util {

class ZipStream : public std::istream {
public:
    // Throws std::bad_alloc.
    explicit ZipStream(IRuntime* runtime) : std::istream(nullptr), buffer_(runtime) { rdbuf(&buffer_); }
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    ZipStreamBuf& buffer() { return buffer_; }

private:
    ZipStreamBuf buffer_;
};

}  // namespace util
