// A failed libcurl easy-interface call.
#pragma once

#include "util/HttpTransportException.h"

namespace util {

class CurlException : public HttpTransportException {
public:
    using HttpTransportException::HttpTransportException;
};

}  // namespace util
