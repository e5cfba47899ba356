/*
 * Walks the interface map once, erasing entries whose hardware address is all zeros and, when the
 * debugIgnoreZeroSpeedNetifNative flag is set, entries with speed 0; each removal is logged with
 * its reason.
 */
#include "util/osapi/NetIfFilterCommon.h"

#include <algorithm>

#include <boost/format.hpp>

#include "util/osapi/ErrorText.h"

namespace util {
namespace osapi {

Result NetIfFilterCommon::process(NetworkInterfaceMap& interfaces) {
    for (auto entry = interfaces.begin(); entry != interfaces.end();) {
        FlagRegistry* registry = getFlagRegistry();
        // Without a registry the flag counts as off and interfaces of speed 0 may stay.
        const bool ignoreZeroSpeed =
            registry != nullptr && registry->getBoolFlag("debugIgnoreZeroSpeedNetifNative", false)->get();
        const NetworkInterfaceData& data = entry->second;
        const char* reason = nullptr;
        if (ignoreZeroSpeed && data.speed == 0) {
            reason = "hasInvalidSpeed";
        } else if (std::all_of(data.hardwareAddress.begin(), data.hardwareAddress.end(),
                               [](uint8_t byte) { return byte == 0; })) {
            reason = "hasInvalidHardwareAddress";
        }
        if (reason == nullptr) {
            ++entry;
            continue;
        }
        debug(operationScopedMessage(
            "process", (boost::format("Network interface '%1%' filtered: '%2%'") % entry->first % reason).str()));
        // Erasing must follow the log message, which uses entry->first; erase returns the next
        // entry, so this path needs no increment.
        entry = interfaces.erase(entry);
    }
    return Result();
}

}  // namespace osapi
}  // namespace util
