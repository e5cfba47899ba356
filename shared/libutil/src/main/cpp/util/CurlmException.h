// A failed libcurl multi-interface call.
#pragma once

#include "util/CurlException.h"

namespace util {

class CurlmException : public CurlException {
public:
    using CurlException::CurlException;
};

}  // namespace util
