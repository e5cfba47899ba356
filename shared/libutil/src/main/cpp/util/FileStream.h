// Sole owner of one C stdio stream, closed with the owner. Closing flushes,
// and a failure then would be lost: a writer that must know closes through
// closeStream. One thread at a time; movable, not copyable.
#pragma once

#include <cstdio>
#include <memory>

namespace util {

struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

typedef std::unique_ptr<std::FILE, StreamCloser> FileStream;

// Closes the stream now; false when flushing or closing it failed.
// Requires: stream holds a stream.
[[nodiscard]] inline bool closeStream(FileStream& stream) { return std::fclose(stream.release()) == 0; }

}  // namespace util
