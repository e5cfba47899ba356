/*
 * Serves the filesystem interface with APR calls for queries and listings, util::Path for changes
 * and a standard stream for reading. Queries about size and type go through getFileInfo, which
 * turns a failed or empty answer into an exception, and convertFileType maps the result. Listings
 * work in a sub-pool under the filesystem's own pool, which ties their lifetime to it. Failures
 * surface as util exceptions, except for an opened file, whose stream state tells.
 */
#include "agent/filesystem/AprFilesystem.h"

#include <cerrno>
#include <fstream>

#include "util/AprException.h"
#include "util/BaseException.h"
#include "util/DirectoryListing.h"
#include "util/Path.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace filesystem {

namespace {

// A failed open does not throw here; it stays in the stream's state for the caller to test.
class AprFileInterface : public FileInterface {
public:
    explicit AprFileInterface(const path_type& path) : stream_(path.string(), std::ios::in | std::ios::binary) {}
    std::istream& stream() override { return stream_; }

private:
    std::ifstream stream_;
};

// Opens the directory in its own sub-pool, so that what a listing allocates goes with the iterator
// and does not pile up in the filesystem's pool.
class AprDirectoryIterator : public DirectoryIteratorInterface {
public:
    AprDirectoryIterator(const path_type& path, apr_pool_t* parent) : path_(path.string()), pool_(parent) {
        apr_dir_t* directory = nullptr;
        util::AprException::check(apr_dir_open(&directory, path_.c_str(), pool_.get()), path_);
        listing_.reset(new util::DirectoryListing(directory, path_));
    }
    ~AprDirectoryIterator() override { listing_.reset(); }

    boost::optional<path_type> next() override {
        // Stops at the first entry that is neither "." nor "..". For ".", "..", "a" the first call
        // returns the path of "a" and the second returns nothing.
        while (!listing_->atEnd()) {
            const std::string name = (*listing_)->getName();
            if (name != "." && name != "..") break;
            ++*listing_;
        }
        if (listing_->atEnd()) return boost::none;
        // Copied before the step, while the listing still stands on this entry; the step leaves it
        // on the next unread one.
        const std::string fullPath = (*listing_)->getFullPath();
        ++*listing_;
        return path_type(fullPath);
    }

private:
    std::string path_;
    util::AprSubPool pool_;
    // Closes the directory before the sub-pool goes.
    std::unique_ptr<util::DirectoryListing> listing_;
};

}  // namespace

// Maps by name, so the result does not depend on the numeric values of the two enums. There is no
// default branch: an unlisted value drops out of the switch to the throw.
file_type convertFileType(apr_filetype_e type) {
    switch (type) {
        case APR_NOFILE:
            return no_file;
        case APR_REG:
            return regular_file;
        case APR_DIR:
            return directory_file;
        case APR_LNK:
            return symlink_file;
        case APR_BLK:
            return block_file;
        case APR_CHR:
            return character_file;
        case APR_PIPE:
            return fifo_file;
        case APR_SOCK:
            return socket_file;
        case APR_UNKFILE:
            return type_unknown;
    }
    KESTROVA_THROW(util::BaseException, "");
}

path_type path_type::filename() const { return path_type(util::Path::getFileName(text_)); }

AprFilesystem::AprFilesystem(apr_fileperms_t directoryPermissions)
    : pool_(util::AprPool::createThreadSafe(nullptr, 0)), directoryPermissions_(directoryPermissions) {}

// Asks APR for the wanted fields of one path. A path that does not exist throws here, so status
// and symlinkStatus do not answer no_file for it; callers that expect a gap use exists first.
apr_finfo_t AprFilesystem::getFileInfo(const path_type& path, apr_int32_t wanted) {
    apr_finfo_t info{};
    const apr_status_t status = apr_stat(&info, path.c_str(), wanted, pool_.get());
    // APR_INCOMPLETE means that some wanted field is missing, which the test of the valid bits
    // below judges.
    if (status != APR_SUCCESS && status != APR_INCOMPLETE) {
        KESTROVA_THROW(util::BaseException, "path '" + path.string() + "' " + util::aprErrorText(status));
    }
    // APR_FINFO_LINK asks for the link itself and is no field that comes back, so it is masked
    // out: symlinkStatus is judged by APR_FINFO_TYPE alone. One returned field is enough, and the
    // callers ask for one each.
    if ((info.valid & wanted & ~APR_FINFO_LINK) == 0) KESTROVA_THROW(util::BaseException, path.string());
    return info;
}

std::unique_ptr<DirectoryIteratorInterface> AprFilesystem::listDirectory(const path_type& path) {
    return std::unique_ptr<DirectoryIteratorInterface>(new AprDirectoryIterator(path, pool_.get()));
}

std::unique_ptr<FileInterface> AprFilesystem::openFile(const path_type& path) {
    return std::unique_ptr<FileInterface>(new AprFileInterface(path));
}

uint64_t AprFilesystem::fileSize(const path_type& path) {
    return static_cast<uint64_t>(getFileInfo(path, APR_FINFO_SIZE).size);
}

void AprFilesystem::remove_all(const path_type& path) {
    if (!util::Path::removeRecursive(path.string())) KESTROVA_THROW(util::BaseException, path.string());
}

file_type AprFilesystem::status(const path_type& path) {
    return convertFileType(getFileInfo(path, APR_FINFO_TYPE).filetype);
}

file_type AprFilesystem::symlinkStatus(const path_type& path) {
    return convertFileType(getFileInfo(path, APR_FINFO_TYPE | APR_FINFO_LINK).filetype);
}

bool AprFilesystem::exists(const path_type& path) { return util::Path::exists(path.string(), pool_.get()); }

void AprFilesystem::move_file(const path_type& from, const path_type& to) {
    if (!util::Path::rename(from.string(), to.string())) {
        // The status is errno as rename left it, so no call that could change it may come between.
        KESTROVA_THROW(util::AprException, static_cast<apr_status_t>(errno));
    }
}

void AprFilesystem::create_directory(const path_type& path) {
    const apr_status_t status =
        util::Path::makeDirectory(path.string(), directoryPermissions_, pool_.get(), nullptr, true);
    // Every status but APR_SUCCESS throws, so an existing directory counts as success only because
    // makeDirectory reports it so.
    if (status != APR_SUCCESS) {
        KESTROVA_THROW(util::AprException, status,
                       "Error: Cannot create directory " + path.string() + ", error code: " + std::to_string(status));
    }
}

}  // namespace filesystem
}  // namespace agent
