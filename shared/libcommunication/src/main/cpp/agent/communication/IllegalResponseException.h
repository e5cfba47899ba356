// The server's response does not fit the request.
#pragma once

#include "agent/communication/DispatcherException.h"

namespace agent {
namespace communication {

class IllegalResponseException : public DispatcherException {
public:
    using DispatcherException::DispatcherException;
};

}  // namespace communication
}  // namespace agent
