#include "util/TempFile.h"

#include <vector>

#include "util/AprException.h"

namespace util {

TempFile::TempFile(const std::string& pathTemplate, apr_pool_t* pool, apr_int32_t flags)
    : pool(pool), path(pathTemplate), file(nullptr) {
    std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
    name.push_back('\0');
    AprException::checkFileOperation(apr_file_mktemp(&file, name.data(), flags, pool), pathTemplate);
    path = name.data();
}

TempFile::~TempFile() {
    if (file != nullptr) apr_file_close(file);
}

}  // namespace util
