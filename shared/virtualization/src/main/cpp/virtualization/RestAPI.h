// The one way the detections query metadata services: one GET giving status,
// body and content type, and a checked GET on top of it. An object is used by
// one thread at a time; each detection owns its own.
#pragma once

#include <functional>
#include <string>

#include "virtualization/RestResult.h"

namespace virtualization {

class RestAPI {
public:
    // Called with the result of a failed check; expected to throw. One that
    // returns lets getBody go on.
    typedef std::function<void(const RestResult&)> ErrorHandler;

    virtual ~RestAPI() = default;

    // header is one complete header line, or empty for none. Any HTTP status
    // is a result; transport failures raise util::http::HttpException or
    // util::http::HostNotFoundException.
    virtual RestResult execute(const std::string& header, const std::string& url) = 0;

    // execute, then onError for a status other than 200 and again when
    // expectedContentType is not empty and not contained in the content type.
    // An empty handler raises std::bad_function_call at the first failed check.
    std::string getBody(const std::string& header, const std::string& url, const std::string& expectedContentType,
                        const ErrorHandler& onError);
};

}  // namespace virtualization
