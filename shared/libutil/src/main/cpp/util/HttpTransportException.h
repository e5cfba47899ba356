// A transport error of the HTTP layer.
#pragma once

#include "util/TransportException.h"

namespace util {

class HttpTransportException : public TransportException {
public:
    using TransportException::TransportException;
};

}  // namespace util
