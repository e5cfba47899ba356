// A gzip file written through zlib (compressed core copies, the libraries
// archive). Created new or truncated, mode 0600, never through a symbolic
// link. The creator owns it; one thread.
#pragma once

#include <string>

#include "dumpproc/base/FileWriter.h"

namespace dumpproc {

class GZFileWriter : public FileWriter {
public:
    // mode is zlib's ("wb1": level 1; with 'x' the file must be new). Throws std::runtime_error
    // "GZFileWriter: opening file failed".
    GZFileWriter(const std::string& path, const char* mode);
    // Over a descriptor opened for writing, taken over (closed on failure too).
    GZFileWriter(int fd, const char* mode);
    ~GZFileWriter() override;

    int64_t write(const void* data, uint64_t length) override;
    int64_t skip(uint64_t length) override;
    // Flushes and closes; false when the end of the file could not be written.
    // Later writes fail.
    [[nodiscard]] bool close();

private:
    void* file_;  // gzFile; zlib.h stays out of this header
};

}  // namespace dumpproc
