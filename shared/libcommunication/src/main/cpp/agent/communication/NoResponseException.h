// A request that the server's answer did not respond to at all ("received no
// response for request"); callers that treat silence apart from a wrong
// answer catch it before IllegalResponseException.
#pragma once

#include "agent/communication/IllegalResponseException.h"

namespace agent {
namespace communication {

class NoResponseException : public IllegalResponseException {
public:
    NoResponseException() : IllegalResponseException("received no response for request") {}
};

}  // namespace communication
}  // namespace agent
