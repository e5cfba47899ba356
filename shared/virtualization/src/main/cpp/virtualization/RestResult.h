// The outcome of one metadata request: status, body (binary-safe) and content
// type. A plain value owned by the caller.
#pragma once

#include <cstdint>
#include <string>

namespace virtualization {

struct RestResult {
    int64_t statusCode = 0;
    std::string body;
    // Empty when the response had no Content-Type.
    std::string contentType;
};

}  // namespace virtualization
