#include "util/AprException.h"

#include "util/ThrowWithLocation.h"

namespace util {
namespace detail {

namespace {
// The function texts, the header path and the line numbers of the located form
// are fixed: log readers match them, so they do not follow edits of the header.
const char* headerPath() {
    static const std::string path = [] {
        std::string source = __FILE__;
        return source.substr(0, source.size() - 3) + "h";  // AprException.cpp -> AprException.h
    }();
    return path.c_str();
}
}  // namespace

// skipFrames 1: the trace begins at the check, as if it had thrown itself.
__attribute__((noinline, cold)) void throwAprException(apr_status_t status) {
    AprException exception(status);
    throwWithLocation(exception, "static void util::AprException::check(apr_status_t)", headerPath(), 54, 1);
}

__attribute__((noinline, cold)) void throwAprException(apr_status_t status, const std::string& context) {
    AprException exception(status, context);
    throwWithLocation(exception, "static void util::AprException::check(apr_status_t, const string&)", headerPath(), 64,
                      1);
}

__attribute__((noinline, cold)) void throwAprFileException(apr_status_t status, const std::string& path) {
    AprException exception(fileErrorText(path) + ": " + aprErrorText(status), status);
    throwWithLocation(exception, "static void util::AprException::checkFileOperation(apr_status_t, const string&)",
                      headerPath(), 82, 1);
}

__attribute__((noinline, cold)) void throwAprFileException(apr_status_t status, const std::string& from,
                                                           const std::string& to) {
    AprException exception(fileErrorText(from, to) + ": " + aprErrorText(status), status);
    throwWithLocation(exception,
                      "static void util::AprException::checkFileOperation(apr_status_t, const string&, "
                      "const string&)",
                      headerPath(), 88, 1);
}

}  // namespace detail
}  // namespace util
