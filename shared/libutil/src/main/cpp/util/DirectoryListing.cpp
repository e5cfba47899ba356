/*
 * Steps through an open APR directory one entry at a time and builds a recursive walk on that. The
 * constructor and operator++ both go through read(), which either replaces the current entry or
 * marks the end. walkLevel loops until its listing equals the end sentinel and calls itself for
 * subdirectories the callback accepts.
 */
#include "util/DirectoryListing.h"

#include <apr_errno.h>

#include <stdexcept>

#include "agent/filesystem/CloseDirectory.h"
#include "util/AprException.h"
#include "util/AprPool.h"

namespace util {

namespace {

constexpr apr_int32_t LISTING_FIELDS =
    APR_FINFO_NAME | APR_FINFO_TYPE | APR_FINFO_SIZE | APR_FINFO_CTIME | APR_FINFO_MTIME;

}  // namespace

// The empty record only carries the path, which read() takes over into each entry. handle_ is set
// before read() runs, so a throwing first read still releases the directory.
DirectoryListing::DirectoryListing(apr_dir_t* directory, const std::string& path)
    : handle_(directory, agent::filesystem::closeDirectory), atEnd_(false), sentinel_(false), current_(path, {}) {
    read();
}

DirectoryListing::DirectoryListing() : atEnd_(true), sentinel_(true) {}

void DirectoryListing::read() {
    apr_finfo_t info{};
    const apr_status_t status = apr_dir_read(&info, LISTING_FIELDS, handle_.get());
    if (APR_STATUS_IS_ENOENT(status)) {
        atEnd_ = true;
        return;
    }
    // APR_INCOMPLETE means some requested fields are missing; the entry is kept and its accessors
    // throw for those fields.
    if (status != APR_INCOMPLETE) AprException::check(status);
    current_ = DirectoryEntry(current_.getPath(), info);
}

DirectoryListing& DirectoryListing::operator++() {
    if (atEnd_) throw std::out_of_range("out of range");
    if (sentinel_) throw std::logic_error("iterator invalid");
    read();
    return *this;
}

bool DirectoryListing::operator==(const DirectoryListing& other) const {
    // The loops compare a listing with the end sentinel, which is at its end.
    if (atEnd_ || other.atEnd_) return atEnd_ == other.atEnd_;
    if (sentinel_ || other.sentinel_) throw std::logic_error("iterator invalid");
    return handle_ == other.handle_ && current_.getName() == other.current_.getName();
}

namespace {

void walkLevel(apr_pool_t* pool, const std::string& path, int depth,
               const std::function<bool(int, DirectoryEntry&)>& callback) {
    apr_dir_t* probe = nullptr;
    if (apr_dir_open(&probe, path.c_str(), pool) != APR_SUCCESS) return;
    apr_dir_close(probe);
    AprSubPool levelPool(pool);
    apr_dir_t* directory = nullptr;
    AprException::check(apr_dir_open(&directory, path.c_str(), levelPool.get()), path);
    const DirectoryListing end;
    for (DirectoryListing listing(directory, path); listing != end; ++listing) {
        DirectoryEntry entry = *listing;
        const std::string name = entry.getName();
        if (name == "." || name == "..") continue;
        // The callback sees files too, and its true has no effect for them. This level's stream
        // stays open during the recursion, so a walk holds one per level.
        if (callback(depth, entry) && entry.isDirectory()) walkLevel(pool, entry.getFullPath(), depth + 1, callback);
    }
}

}  // namespace

void listDirectory(const std::string& path, const std::function<bool(int, DirectoryEntry&)>& callback) {
    AprPool pool;
    walkLevel(pool.get(), path, 0, callback);
}

}  // namespace util
