// A connection for synchronous exchanges: the dispatcher's shared default one,
// or one of a caller's own (owned through ISyncConnection). Follows URL switches.
#pragma once

#include "agent/communication/dispatcher/Connection.h"
#include "agent/communication/dispatcher/ISyncConnection.h"

namespace agent {
namespace communication {
namespace dispatcher {

class SyncConnection : public Connection, public ISyncConnection {
public:
    using Connection::Connection;
    Connection& getConnection() override { return *this; }
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
