/*
 * Keeps the interface map in a cache and hands out copies. getInterfaceData fills the cache
 * through refreshInterfaceDataIfEmpty if nothing is stored, then copies under the read lock, while
 * refreshInterfaceData reads the source through the virtual readInterfaceData.
 */
#include "util/osapi/Network.h"

#include "util/Log.h"
#include "util/osapi/ErrorText.h"

namespace util {
namespace osapi {

Result Network::refreshInterfaceData() {
    NetworkInterfaceMap interfaces;
    return refreshInterfaceData(interfaces);
}

Result Network::refreshInterfaceData(NetworkInterfaceMap& interfaces) {
    return cache_.refresh(
        *this, "refreshInterfaceData", [this](NetworkInterfaceMap& record) { return readInterfaceData(record); },
        &interfaces);
}

Result Network::refreshInterfaceDataIfEmpty() {
    static const char* const NAME = "refreshInterfaceDataIfEmpty";
    static const char* const RECORD = "Network interface data";
    const Result result = cache_.refreshIfEmpty(*this, NAME, RECORD, [this] { return refreshInterfaceData(); });
    // A non-empty cache yields success, so this logs only a failure of the read just attempted,
    // not one stored earlier.
    if (!result.isSuccess()) {
        Log* log = getDebugLog();
        if (log != nullptr && log->isEnabled(Log::LOG_DEBUG)) {
            log->log(Log::LOG_DEBUG,
                     joinResultMessage(OsResultCache<NetworkInterfaceMap>::cacheUpdateMessage(NAME, RECORD), result)
                         .c_str());
        }
    }
    return result;
}

Result Network::getInterfaceData(NetworkInterfaceMap& interfaces) {
    interfaces.clear();
    const Result refreshed = refreshInterfaceDataIfEmpty();
    if (!refreshed.isSuccess()) return refreshed;
    return cache_.read([&interfaces](const NetworkInterfaceMap& cached) {
        for (const auto& entry : cached) {
            // Fields are copied one by one, so a field added to NetworkInterfaceData reaches
            // callers only if it is added here too.
            NetworkInterfaceData& copy = interfaces[entry.first];
            copy.name = entry.second.name;
            copy.displayName = entry.second.displayName;
            copy.speed = entry.second.speed;
            copy.hardwareAddress = entry.second.hardwareAddress;
            copy.addresses = entry.second.addresses;
        }
    });
}

Result Network::readInterfaceData(NetworkInterfaceMap& interfaces) {
    interfaces.clear();
    return Result(notImplementedMessage("readInterfaceData"));
}

}  // namespace osapi
}  // namespace util
