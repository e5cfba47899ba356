/*
 * Creates and opens the file in the constructor, closes it in the destructor.
 */
#include "util/TempFile.h"

#include <vector>

#include "util/AprException.h"

namespace util {

TempFile::TempFile(const std::string& pathTemplate, apr_pool_t* pool, apr_int32_t flags)
    : pool_(pool), path_(pathTemplate), file_(nullptr) {
    // apr_file_mktemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
    name.push_back('\0');
    AprException::checkFileOperation(apr_file_mktemp(&file_, name.data(), flags, pool), pathTemplate);
    path_ = name.data();
}

TempFile::~TempFile() {
    if (file_ != nullptr) apr_file_close(file_);
}

}  // namespace util
