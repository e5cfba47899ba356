/*
 * Builds a fresh pipeline for each reading and runs it in a fixed order: the collectors find the
 * interfaces, the decorator then extends the entries it finds, and the filter comes last. Success
 * depends solely on whether the map still holds an entry at the end.
 */
#include "util/osapi/linux/Network.h"

#include "util/OsApi.h"
#include "util/osapi/ErrorText.h"
#include "util/osapi/NetIfFilterCommon.h"
#include "util/osapi/TypeAssembler.h"
#include "util/osapi/linux/NetIfCollectorIoctl.h"
#include "util/osapi/linux/NetIfDecoratorSysfs.h"
#include "util/osapi/posix/NetIfCollectorGetifaddr.h"

namespace util {
namespace osapi {
namespace linux {

Result Network::readInterfaceData(NetworkInterfaceMap& interfaces) {
    TypeAssembler<NetworkInterfaceMap> assembler(getFlagRegistry(), getLog(), getDebugFlag(), getRoot());
    assembler.addCollector<posix::NetIfCollectorGetifaddr>();
    assembler.addCollector<NetIfCollectorIoctl>();
    assembler.addDecorator<NetIfDecoratorSysfs>();
    assembler.addFilter<NetIfFilterCommon>();
    // Emptied first because the getifaddrs collector appends addresses to entries already present,
    // so old ones would double.
    interfaces.clear();
    assembler.collect(interfaces);
    assembler.decorate(interfaces);
    assembler.filter(interfaces);
    if (!interfaces.empty()) return Result();
    return Result(operationScopedMessage("readInterfaceData", "No valid network interface information found"));
}

}  // namespace linux
}  // namespace osapi
}  // namespace util
