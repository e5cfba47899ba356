#include "util/detail/FileErrors.h"

#include "util/AprErrorText.h"
#include "util/AprException.h"
#include "util/IndexOutOfBoundsException.h"
#include "util/ThrowWithLocation.h"

namespace util {
namespace detail {

void checkStatus(apr_status_t status, const std::string& context) { AprException::check(status, context); }

void checkFileStatus(apr_status_t status, const std::string& path) { AprException::checkFileOperation(status, path); }

void checkFileStatus(apr_status_t status, const std::string& from, const std::string& to) {
    AprException::checkFileOperation(status, from, to);
}

void throwOffsetBeyondEnd(long long offset, long long size) {
    IndexOutOfBoundsException exception(indexOutOfBoundsText(nullptr, "offset", offset, "finfo.size", size));
    throwWithLocation(exception, __PRETTY_FUNCTION__, __FILE__, __LINE__, 1);
}

}  // namespace detail
}  // namespace util
