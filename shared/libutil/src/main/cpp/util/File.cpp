/*
 * Reads, hashes, copies, examines and writes files through APR, raising failures to open, read,
 * write or rename as exceptions that carry the path. The load operations differ only in their
 * result container and share one template, as the two save overloads do. Handles are allocated
 * from the caller's pool, but OpenFile closes them at the end of each operation, so a long-lived
 * pool does not gather open files. Saving goes through a temporary file beside the target, in a
 * fixed order: write, close, set permissions, run the callback, rename.
 */
#include "util/File.h"

#include <algorithm>

#include <apr_lib.h>

#include "util/AprErrorText.h"
#include "util/AprException.h"
#include "util/AssertionErrorException.h"
#include "util/IllegalStateException.h"
#include "util/IndexOutOfBoundsException.h"
#include "util/MD5.h"
#include "util/Preconditions.h"
#include "util/ThrowWithLocation.h"

namespace util {

namespace {

const apr_size_t chunkBytes = 1048576;

// Closes the file on every way out of a scope.
class OpenFile {
public:
    OpenFile() : file(nullptr) {}
    ~OpenFile() { close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    // Clearing the pointer lets an explicit close be followed by the destructor's, or by the one
    // in a catch block, without closing twice.
    void close() {
        if (file != nullptr) apr_file_close(file);
        file = nullptr;
    }
    apr_file_t* file;
};

// With length 0 the file is still opened, so a missing file raises even then, but the offset goes
// unchecked. The result is shorter than length when the file ends first.
template <class Result>
Result loadInternal(const std::string& path, apr_pool_t* pool, apr_off_t offset, apr_size_t length) {
    OpenFile input;
    File::open(input.file, path, pool, APR_FOPEN_READ | APR_FOPEN_BINARY, APR_FPROT_OS_DEFAULT);
    Result result;
    if (length == 0) return result;
    apr_off_t actual = offset;
    AprException::checkFileOperation(apr_file_seek(input.file, APR_SET, &actual), path);
    if (actual != offset) {
        KESTROVA_THROW(AssertionErrorException, "seek failed to move to specified offset actual == offset");
    }
    apr_finfo_t info;
    AprException::checkFileOperation(apr_file_info_get(&info, APR_FINFO_SIZE, input.file), path);
    // Seeking beyond the end succeeds, so the offset has to be compared with the size. An offset
    // equal to the size passes and gives an empty result.
    if (info.size < offset) {
        KESTROVA_THROW(IndexOutOfBoundsException,
                       indexOutOfBoundsText(nullptr, "offset", offset, "finfo.size", info.size));
    }
    // Small files get a chunk of their own size to spare memory: 5000 bytes loaded with WHOLE_FILE
    // take one read of 5000, then one that returns nothing and ends the loop. A reported size of 0
    // selects the full chunk, because the reads and not the size decide where the data ends.
    apr_size_t chunk = info.size >= 1 && static_cast<apr_size_t>(info.size) <= chunkBytes
                           ? static_cast<apr_size_t>(info.size)
                           : chunkBytes;
    apr_size_t total = 0;
    while (total < length) {
        apr_size_t wanted = std::min(length - total, chunk);
        result.resize(total + wanted);
        apr_size_t count = wanted;
        // Reads straight into the container; the address is taken anew on each pass because resize
        // may move the storage.
        apr_status_t status = apr_file_read(input.file, &result[total], &count);
        if (status != APR_SUCCESS && !APR_STATUS_IS_EOF(status)) AprException::checkFileOperation(status, path);
        if (count == 0) break;
        total += count;
    }
    // Drops the tail of the last chunk that no read filled.
    result.resize(total);
    input.close();
    return result;
}

template <class Element>
apr_size_t saveInternal(const std::string& path, const Element* data, apr_size_t length, apr_pool_t* pool,
                        apr_fileperms_t permissions, file::callback callback) {
    std::vector<char> temporary(path.begin(), path.end());
    const char suffix[] = "XXXXXX";
    temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);  // with the terminating zero
    const std::string temporaryTemplate(temporary.data());
    OpenFile output;
    // The flags are spelled out because APR's default for 0 also deletes the file on close, before
    // it could be renamed. The call overwrites the Xs with the chosen name, hence the separate
    // copy of the template for the error text.
    AprException::checkFileOperation(
        apr_file_mktemp(&output.file, temporary.data(),
                        APR_FOPEN_WRITE | APR_FOPEN_CREATE | APR_FOPEN_BINARY | APR_FOPEN_EXCL, pool),
        temporaryTemplate);
    const std::string temporaryPath(temporary.data());
    apr_size_t written = 0;
    try {
        if (length != 0) {
            AprException::checkFileOperation(apr_file_write_full(output.file, data, length, &written), temporaryPath);
        }
        output.close();
        if (written != length) KESTROVA_THROW(IllegalStateException, "written == length");
        // Done before the rename, so the new content appears under the target path with its
        // permissions already applied. A failure to set them is not raised, and the callback's
        // result is ignored.
        apr_file_perms_set(temporaryPath.c_str(), permissions);
        if (callback != nullptr) callback(temporaryPath.c_str());
        File::rename(temporaryPath, path, pool);
    } catch (...) {
        // The removal's status is dropped so that the caller receives the error that started the
        // cleanup.
        output.close();
        apr_file_remove(temporaryPath.c_str(), pool);
        throw;
    }
    // Outside the try block, since the temporary name no longer exists once the rename has
    // succeeded.
    apr_file_perms_set(path.c_str(), permissions);
    if (callback != nullptr) callback(path.c_str());
    return written;
}

}  // namespace

void File::open(apr_file_t*& file, const std::string& path, apr_pool_t* pool, apr_int32_t flags,
                apr_fileperms_t permissions) {
    file = nullptr;
    AprException::checkFileOperation(apr_file_open(&file, path.c_str(), flags, permissions, pool), path);
}

// Answered by really opening the file, so the rights of the running process count; any failure, a
// missing file included, gives false.
bool File::isReadable(const std::string& path, apr_pool_t* pool) {
    apr_file_t* file = nullptr;
    if (apr_file_open(&file, path.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY, 0, pool) != APR_SUCCESS) return false;
    apr_file_close(file);
    return true;
}

void File::copy(const std::string& from, const std::string& to, apr_pool_t* pool, apr_fileperms_t permissions,
                file::callback callback) {
    AprException::checkFileOperation(apr_file_copy(from.c_str(), to.c_str(), permissions, pool), from, to);
    if (callback != nullptr) callback(to.c_str());
}

void File::rename(const std::string& from, const std::string& to, apr_pool_t* pool) {
    AprException::checkFileOperation(apr_file_rename(from.c_str(), to.c_str(), pool), from, to);
}

DirectoryEntry File::stat(const std::string& path, apr_pool_t* pool, bool doNotFollowLinks, apr_int32_t wanted) {
    if (doNotFollowLinks) wanted |= APR_FINFO_LINK;
    apr_finfo_t info;
    apr_status_t status = apr_stat(&info, path.c_str(), wanted, pool);
    // APR_INCOMPLETE means that some wanted fields were unavailable while the others are filled
    // in, so it is not treated as a failure.
    if (status != APR_INCOMPLETE) AprException::checkFileOperation(status, path);
    return DirectoryEntry(path, info);
}

void File::md5(const std::string& path, apr_pool_t* pool, md5_digest_t digest) {
    OpenFile input;
    open(input.file, path, pool, APR_FOPEN_READ | APR_FOPEN_BINARY, APR_FPROT_OS_DEFAULT);
    MD5 context;
    std::vector<unsigned char> buffer(chunkBytes);
    for (;;) {
        apr_size_t read = buffer.size();
        apr_status_t status = apr_file_read(input.file, buffer.data(), &read);
        // The end is a read of zero bytes; an empty file therefore yields the digest of no input.
        if ((status == APR_SUCCESS || APR_STATUS_IS_EOF(status)) && read == 0) break;
        if (status != APR_SUCCESS && !APR_STATUS_IS_EOF(status)) AprException::checkFileOperation(status, path);
        // Guards the narrowing cast below; reads are bounded by chunkBytes, far under the 32-bit
        // limit.
        KESTROVA_ASSERT_TEXT(read <= APR_INT32_MAX, "read <= APR_INT32_MAX");
        context.update(buffer.data(), static_cast<int32_t>(read));
    }
    context.final(digest);
    input.close();
}

std::string File::load(const std::string& path, apr_pool_t* pool, apr_off_t offset, apr_size_t length) {
    return loadInternal<std::string>(path, pool, offset, length);
}

std::vector<unsigned char> File::loadBytes(const std::string& path, apr_pool_t* pool, apr_off_t offset,
                                           apr_size_t length) {
    return loadInternal<std::vector<unsigned char>>(path, pool, offset, length);
}

std::vector<char> File::loadChars(const std::string& path, apr_pool_t* pool, apr_off_t offset, apr_size_t length) {
    return loadInternal<std::vector<char>>(path, pool, offset, length);
}

apr_size_t File::save(const std::string& path, const unsigned char* data, apr_size_t length, apr_pool_t* pool,
                      apr_fileperms_t permissions, file::callback callback) {
    return saveInternal(path, data, length, pool, permissions, callback);
}

apr_size_t File::save(const std::string& path, const char* data, apr_size_t length, apr_pool_t* pool,
                      apr_fileperms_t permissions, file::callback callback) {
    return saveInternal(path, data, length, pool, permissions, callback);
}

}  // namespace util
