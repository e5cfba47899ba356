// A caller's synchronous connection that stays on the URL it was created with.
#pragma once

#include "agent/communication/dispatcher/SyncConnection.h"

namespace agent {
namespace communication {
namespace dispatcher {

class PinnedSyncConnection : public SyncConnection {
public:
    PinnedSyncConnection(CoreDispatcher& dispatcher, const ConnectionIdentity& identity)
        : SyncConnection(dispatcher, identity, false) {}
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
