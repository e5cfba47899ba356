// Whole-file operations over APR: open, readability, copy, rename, status,
// reading a file or a byte range into memory, and writing a file atomically
// through a temporary file renamed into place. Stateless; any thread may call
// it with a pool no other thread uses meanwhile. Failing statuses raise
// util::AprException naming the path or paths.
#pragma once

#include <string>
#include <vector>

#include <apr_file_io.h>
#include <apr_pools.h>

#include "util/DirectoryEntry.h"
#include "util/FileCallback.h"
#include "util/MD5.h"

namespace util {

class File {
public:
    File() = delete;

    // A length that asks the load operations for everything from the offset on.
    static const apr_size_t WHOLE_FILE = static_cast<apr_size_t>(-1);

    static void open(apr_file_t*& file, const std::string& path, apr_pool_t* pool, apr_int32_t flags,
                     apr_fileperms_t permissions);
    static bool isReadable(const std::string& path, apr_pool_t* pool);
    static void copy(const std::string& from, const std::string& to, apr_pool_t* pool, apr_fileperms_t permissions,
                     file::callback callback);
    static void rename(const std::string& from, const std::string& to, apr_pool_t* pool);
    static DirectoryEntry stat(const std::string& path, apr_pool_t* pool, bool doNotFollowLinks, apr_int32_t wanted);

    // The MD5 digest of the file's bytes.
    static void md5(const std::string& path, apr_pool_t* pool, md5_digest_t digest);

    static std::string load(const std::string& path, apr_pool_t* pool, apr_off_t offset, apr_size_t length);
    static std::vector<unsigned char> loadBytes(const std::string& path, apr_pool_t* pool, apr_off_t offset,
                                                apr_size_t length);
    static std::vector<char> loadChars(const std::string& path, apr_pool_t* pool, apr_off_t offset, apr_size_t length);

    // Writes the whole file or nothing: a failure leaves the target untouched
    // and removes the temporary file. The callback sees the temporary name,
    // then the final path. Returns the bytes written.
    static apr_size_t save(const std::string& path, const unsigned char* data, apr_size_t length, apr_pool_t* pool,
                           apr_fileperms_t permissions, file::callback callback);
    static apr_size_t save(const std::string& path, const char* data, apr_size_t length, apr_pool_t* pool,
                           apr_fileperms_t permissions, file::callback callback);
};

}  // namespace util
