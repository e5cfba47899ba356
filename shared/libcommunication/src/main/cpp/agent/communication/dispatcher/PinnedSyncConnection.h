// A caller's synchronous connection that stays on the URL it was created with.
#pragma once

#include "agent/communication/dispatcher/SyncConnection.h"

namespace agent {
namespace communication {
namespace dispatcher {

class PinnedSyncConnection : public SyncConnection {
public:
    using SyncConnection::SyncConnection;
    bool followsUrlSwitch() const override { return false; }
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
