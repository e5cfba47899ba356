// A uniquely named temporary file, created open from a template ending in
// "XXXXXX"; with flags 0 APR deletes it when it is closed. Shared by its users
// through a reference-counted pointer; one thread at a time.
#pragma once

#include <string>

#include <apr_file_io.h>
#include <apr_pools.h>

namespace util {

class TempFile {
public:
    TempFile(const std::string& pathTemplate, apr_pool_t* pool, apr_int32_t flags);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& getPath() const { return path_; }
    apr_file_t* getFile() const { return file_; }
    apr_pool_t* getPool() const { return pool_; }

private:
    apr_pool_t* pool_;
    std::string path_;
    apr_file_t* file_;
};

}  // namespace util
