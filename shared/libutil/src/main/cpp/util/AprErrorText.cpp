/*
 * Builds message text for APR status codes, file paths and bad indexes; each function returns a
 * new string and keeps no state.
 */
#include "util/AprErrorText.h"

#include <cstring>
#include <sstream>

#include <apr_general.h>

namespace util {

std::string aprErrorText(apr_status_t status) {
    char buffer[1024];
    std::memset(buffer, 0, sizeof(buffer));
    const char* text = apr_strerror(status, buffer, sizeof(buffer));
    if (text == nullptr || *text == '\0') {
        return "apr_strerror(" + std::to_string(status) + ") failed";
    }
    // Different unknown codes yield this same sentence, so the number is added to tell them apart.
    if (std::strcmp(text, "APR does not understand this error code") == 0) {
        return std::string(text) + " (" + std::to_string(status) + ")";
    }
    // The text may lie in the local buffer; the returned string copies it before the buffer goes
    // away.
    return text;
}

std::string aprErrorTextWithCode(apr_status_t status) {
    return aprErrorText(status) + " (" + std::to_string(status) + ")";
}

std::string fileErrorText(const std::string& path) { return "File/Path='" + path + "' "; }

std::string fileErrorText(const std::string& from, const std::string& to) {
    return "File/Path='" + from + "' to '" + to + "' ";
}

std::string indexOutOfBoundsText(const char* message, const char* indexName, int64_t index, const char* boundName,
                                 int64_t bound) {
    std::ostringstream text;
    if (message != nullptr) text << message << " : ";
    // A null name leaves empty parentheses. The '>' is fixed text: nothing is compared here.
    text << "(" << (indexName != nullptr ? indexName : "") << ") which is " << index;
    text << " > (" << (boundName != nullptr ? boundName : "") << ") which is " << bound;
    return text.str();
}

}  // namespace util
