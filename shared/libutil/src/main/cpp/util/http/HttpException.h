// Raised when a metadata request of the cloud and PaaS detection fails.
#pragma once

#include "util/BaseException.h"

namespace util {
namespace http {

class HttpException : public BaseException {
public:
    using BaseException::BaseException;
    const char* getName() const override { return "HttpException"; }
};

}  // namespace http
}  // namespace util
