// A gzip stream compressed with zlib's deflate into a FileWriter (compressed
// core copies, the libraries archive): every byte of it is written through
// that writer, a RunFile for a file (never through a symbolic link, taken
// from the run's budget). The creator owns it; one thread.
#pragma once

#include <memory>
#include <string>

#include "dumpproc/base/FileWriter.h"
#include "dumpproc/base/RunFile.h"

namespace dumpproc {

class GZFileWriter : public FileWriter {
public:
    // A run's file at the path, mode 0600, kept; mode is zlib's ("wb1":
    // level 1; with 'x' the file must be new, else it is emptied). Throws
    // std::runtime_error "GZFileWriter: opening file failed".
    GZFileWriter(const std::string& path, const char* mode);
    // Compresses into out, which must outlive the writer. Throws as above
    // when zlib cannot start.
    GZFileWriter(FileWriter& out, const char* mode);
    ~GZFileWriter() override;

    int64_t write(const void* data, uint64_t length) override;
    // Zeros, compressed.
    int64_t skip(uint64_t length) override;
    // Ends the stream and closes a file of its own; false when the end could
    // not be written. Later writes fail.
    [[nodiscard]] bool close();
    // The file of its own (the path constructor), else null.
    RunFile* file() { return file_.get(); }

private:
    bool deflateInto(int flush, const void* data, uint64_t length);

    std::unique_ptr<RunFile> file_;
    FileWriter* out_;
    void* stream_ = nullptr;  // z_stream; zlib.h stays out of this header
    bool failed_ = false;
};

}  // namespace dumpproc
