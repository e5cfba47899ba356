/*
 * Hands out the fields of an APR file record, with a check of APR's valid mask first, so that a
 * field left unfilled throws instead of passing for a real value.
 */
#include "util/DirectoryEntry.h"

#include <stdexcept>

#include "util/Path.h"

namespace util {

namespace {

// A default-constructed entry has an all-zero mask, so every accessor that comes through here
// throws for it.
void requireValid(const apr_finfo_t& info, apr_int32_t bit, const char* text) {
    if ((info.valid & bit) != bit) throw std::runtime_error(text);
}

}  // namespace

std::string DirectoryEntry::getName() const {
    requireValid(info_, APR_FINFO_NAME, "APR_FINFO_NAME not valid");
    return info_.name != nullptr ? std::string(info_.name) : std::string();
}

apr_filetype_e DirectoryEntry::getType() const {
    requireValid(info_, APR_FINFO_TYPE, "APR_FINFO_TYPE not valid");
    return info_.filetype;
}

apr_off_t DirectoryEntry::getSize() const {
    requireValid(info_, APR_FINFO_SIZE, "APR_FINFO_SIZE not valid");
    return info_.size;
}

apr_time_t DirectoryEntry::getChangeTime() const {
    requireValid(info_, APR_FINFO_CTIME, "APR_FINFO_CTIME not valid");
    return info_.ctime;
}

apr_time_t DirectoryEntry::getModificationTime() const {
    requireValid(info_, APR_FINFO_MTIME, "APR_FINFO_MTIME not valid");
    return info_.mtime;
}

// Throws like getName when the name was not filled.
std::string DirectoryEntry::getFullPath() const { return Path::normalize(path_ + "/" + getName()); }

}  // namespace util
