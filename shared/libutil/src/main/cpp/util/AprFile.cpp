#include "util/AprFile.h"

namespace util {

// A destructor has no one to report a failed close to.
AprFile::~AprFile() { static_cast<void>(close()); }

apr_status_t AprFile::open(const char* path, apr_int32_t flags, apr_fileperms_t permissions, apr_pool_t* pool) {
    // The file this object held is given up either way; what counts is the new one.
    static_cast<void>(close());
    apr_file_t* opened = nullptr;
    apr_status_t status = apr_file_open(&opened, path, flags, permissions, pool);
    if (status == APR_SUCCESS) file_ = opened;
    return status;
}

apr_status_t AprFile::close() {
    if (file_ == nullptr) return APR_SUCCESS;
    apr_file_t* closing = file_;
    file_ = nullptr;
    return apr_file_close(closing);
}

}  // namespace util
