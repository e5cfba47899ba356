// A failed libcurl easy-interface call, with libcurl's result code.
#pragma once

#include "util/HttpTransportException.h"

namespace util {

class CurlException : public HttpTransportException {
public:
    explicit CurlException(std::string message, int code = 0)
        : HttpTransportException(std::move(message)), code_(code) {}
    int getCode() const { return code_; }

private:
    int code_;
};

}  // namespace util
