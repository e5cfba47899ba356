// A regular file that gets holes in place of zero blocks (the core copies).
// Created new or truncated, mode 0600, never through a symbolic link. The
// creator owns it; one thread.
#pragma once

#include <string>

#include "dumpproc/base/FileWriter.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

class SparseFileWriter : public FileWriter {
public:
    // With exclusive set the file must be new. Throws std::runtime_error
    // "SparseFileWriter: opening file failed".
    explicit SparseFileWriter(const std::string& path, bool exclusive = false);
    // Takes over an open, writable descriptor (files created under another
    // user's ids). Requires: descriptor.get() >= 0.
    explicit SparseFileWriter(util::FileDescriptor descriptor);
    // Gives a file that ends in a hole its full length, then closes it.
    ~SparseFileWriter() override;

    int64_t write(const void* data, uint64_t length) override;
    int64_t skip(uint64_t length) override;
    // Writes the block as consecutive pieces of granularity bytes, each
    // all-zero piece a hole, with one call per run of alike pieces; the number
    // of bytes taken, negative on an error. Requires: granularity > 0.
    int64_t writeSparse(const void* data, uint64_t length, uint64_t granularity);

private:
    util::FileDescriptor descriptor_;
    bool hole_ = false;
};

// True when every byte is zero (an empty block included).
bool dumpproc_isZeroBlock(const void* data, uint64_t length);
// The bytes of the pieces of granularity bytes that are not all zero: what
// the block takes on disk once its zero pieces are holes. Requires:
// granularity > 0.
uint64_t dumpproc_nonZeroBytes(const void* data, uint64_t length, uint64_t granularity);

}  // namespace dumpproc
