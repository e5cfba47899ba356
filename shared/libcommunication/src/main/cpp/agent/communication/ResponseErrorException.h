// The server answered with an error code (REQUEST_REJECTED deactivates the
// agent): the code and a text built from the routing header's content.
#pragma once

#include "agent/communication/DispatcherException.h"
#include "agent/communication/ProtocolTypes.h"

struct Protocols__Dispatching__Message;

namespace agent {
namespace communication {

class MessageAllocator;

class ResponseErrorException : public DispatcherException {
public:
    // Requires: the header has an error code other than NO_ERROR
    // (util::IllegalStateException). Never throws for its content: an
    // undecodable or foreign-code-page text is named in the message instead,
    // so the error code always reaches the caller.
    ResponseErrorException(const Protocols__Dispatching__Message* header, MessageAllocator& allocator);
    ErrorCode getErrorCode() const { return errorCode_; }

private:
    ErrorCode errorCode_;
};

}  // namespace communication
}  // namespace agent
