// Owns one open APR file and closes it when it goes. The file object lives in
// the pool given to open; the wrapper must not outlive that pool. One thread.
#pragma once

#include <apr_file_io.h>

namespace util {

class AprFile {
public:
    AprFile() : file_(nullptr) {}
    virtual ~AprFile();
    AprFile(const AprFile&) = delete;
    AprFile& operator=(const AprFile&) = delete;

    // The status of apr_file_open; on success the file is held (a file held
    // before is closed first).
    [[nodiscard]] apr_status_t open(const char* path, apr_int32_t flags, apr_fileperms_t permissions, apr_pool_t* pool);
    // The status of apr_file_close when a file is held, success otherwise.
    [[nodiscard]] apr_status_t close();
    apr_file_t* get() const { return file_; }

private:
    apr_file_t* file_;
};

}  // namespace util
