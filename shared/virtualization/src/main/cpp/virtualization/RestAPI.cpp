/*
 * Runs the subclass's request and passes the result to the caller's handler for each failed check;
 * a handler that returns may be called twice for one result.
 */
#include "virtualization/RestAPI.h"

namespace virtualization {

std::string RestAPI::getBody(const std::string& header, const std::string& url, const std::string& expectedContentType,
                             const ErrorHandler& onError) {
    RestResult result = execute(header, url);
    if (result.statusCode != 200) onError(result);
    if (!expectedContentType.empty() && result.contentType.find(expectedContentType) == std::string::npos) {
        onError(result);
    }
    return std::move(result.body);
}

}  // namespace virtualization
