#include "util/DirectoryEntry.h"

#include <stdexcept>

#include "util/Path.h"

namespace util {

namespace {

void requireValid(const apr_finfo_t& info, apr_int32_t bit, const char* text) {
    if ((info.valid & bit) != bit) throw std::runtime_error(text);
}

}  // namespace

std::string DirectoryEntry::getName() const {
    requireValid(info, APR_FINFO_NAME, "APR_FINFO_NAME not valid");
    return info.name != nullptr ? std::string(info.name) : std::string();
}

apr_filetype_e DirectoryEntry::getType() const {
    requireValid(info, APR_FINFO_TYPE, "APR_FINFO_TYPE not valid");
    return info.filetype;
}

apr_off_t DirectoryEntry::getSize() const {
    requireValid(info, APR_FINFO_SIZE, "APR_FINFO_SIZE not valid");
    return info.size;
}

apr_time_t DirectoryEntry::getChangeTime() const {
    requireValid(info, APR_FINFO_CTIME, "APR_FINFO_CTIME not valid");
    return info.ctime;
}

apr_time_t DirectoryEntry::getModificationTime() const {
    requireValid(info, APR_FINFO_MTIME, "APR_FINFO_MTIME not valid");
    return info.mtime;
}

std::string DirectoryEntry::getFullPath() const { return Path::normalize(path + "/" + getName()); }

}  // namespace util
