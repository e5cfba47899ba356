// A regular file that gets holes in place of zero blocks (the core copies),
// written through a RunFile: below a directory's descriptor, never through a
// symbolic link, every byte (holes too) of a run's file taken from its
// budget. Created new or emptied, mode 0600; the file stays unless discarded.
// The creator owns it; one thread.
#pragma once

#include <string>

#include "dumpproc/base/FileWriter.h"
#include "dumpproc/base/RunFile.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

class SparseFileWriter : public FileWriter {
public:
    // A run's file at the path; with exclusive set it must be new. Throws
    // std::runtime_error "SparseFileWriter: opening file failed".
    explicit SparseFileWriter(const std::string& path, bool exclusive = false);
    // A new file below the directory, whose descriptor it takes over and
    // holds while the file is (AT_FDCWD, which owns nothing: the working
    // directory); charged as given (RunFile). Throws as above.
    SparseFileWriter(util::FileDescriptor directory, const std::string& name,
                     RunFile::Charge charge = RunFile::Charge::RUN);
    // Gives a file that ends in a hole its full length, then closes it.
    ~SparseFileWriter() override = default;

    int64_t write(const void* data, uint64_t length) override;
    int64_t skip(uint64_t length) override;
    // Writes the block as consecutive pieces of granularity bytes, each
    // all-zero piece a hole, with one call per run of alike pieces; the number
    // of bytes taken, negative on an error. Requires: granularity > 0.
    int64_t writeSparse(const void* data, uint64_t length, uint64_t granularity);
    // Removes the file (one the run made), its bytes given back.
    void discard() { file_.discard(); }

private:
    util::FileDescriptor directory_{-1};
    RunFile file_;
};

// True when every byte is zero (an empty block included).
bool dumpproc_isZeroBlock(const void* data, uint64_t length);

}  // namespace dumpproc
