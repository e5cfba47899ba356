// The connection of the asyncsender thread; remembers whether its last post
// succeeded (a failure is logged once, a success resends the backup queue).
// Used by the asyncsender, and by the shutting-down thread after it ended.
#pragma once

#include "agent/communication/dispatcher/Connection.h"

namespace agent {
namespace communication {
namespace dispatcher {

class AsyncConnection : public Connection {
public:
    using Connection::Connection;
    bool lastSendSucceeded() const { return lastSendSucceeded_; }
    void setLastSendSucceeded(bool succeeded) { lastSendSucceeded_ = succeeded; }

private:
    bool lastSendSucceeded_ = true;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
