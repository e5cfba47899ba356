// Outcome of the check of the server URLs at the dispatcher's start.
#pragma once

#include <string>

namespace util {

class UrlAvailability {
public:
    struct Result {
        // 0 a server answered, 1 no server answered, 2 the certificate check failed.
        int status = 0;
        // libcurl's error text of the failure, empty on success.
        std::string error;
    };
};

}  // namespace util
