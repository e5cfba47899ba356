// Runs the disk and network modules inside fresh namespaces (started by the
// tests under `unshare -rm` or `unshare -rnm`), where it may mount and add
// interfaces. Prints its findings as "key=value" lines.
//   OsNamespaceHelper disk <directory>
//     mounts a tmpfs on the directory; reports it unfiltered, filtered, and
//     filtered with the disk blacklist disabled.
//   OsNamespaceHelper network-loopback
//     reads the interfaces of a namespace with only a loopback interface,
//     with the debug switch off and on.
//   OsNamespaceHelper network-ipv6-only
//     mounts the namespace's sysfs, adds an interface with only an IPv6
//     address and one with an IPv4 address, and reads the interfaces.
#include <sys/mount.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"
#include "util/Log.h"
#include "util/OsApi.h"
#include "util/osapi/IDisk.h"
#include "util/osapi/INetwork.h"

namespace osapi = util::osapi;

namespace {

int disk(const char* directory) {
    if (mount("kestrova-scratch", directory, "tmpfs", 0, "size=1m") != 0) {
        std::printf("error=mount: %s\n", std::strerror(errno));
        return 1;
    }
    util::FlagRegistry registry;
    auto api = util::OsApi::create(&registry);
    osapi::DiskMountMap all;
    osapi::DiskMountMap filtered;
    const util::Result read = api->getDisk()->getMountData(all, false);
    // Only the first reading's result is printed; the others are compared by content.
    static_cast<void>(api->getDisk()->getMountData(filtered, true));
    registry.setBoolFlag("debugDisableDiskBlacklistingNative", true, false, 0);
    osapi::DiskMountMap flagged;
    static_cast<void>(api->getDisk()->getMountData(flagged, true));
    const auto entry = all.find(directory);
    std::printf("result=%s\n", read.getMessage().c_str());
    std::printf("type=%s\n", entry != all.end() ? entry->second.fileSystemType.c_str() : "");
    std::printf("total=%llu\n", entry != all.end() ? static_cast<unsigned long long>(entry->second.total) : 0ull);
    std::printf("filtered=%d\n", static_cast<int>(filtered.count(directory)));
    std::printf("flagged=%d\n", static_cast<int>(flagged.count(directory)));
    return 0;
}

void readInterfaces(const char* label, bool debug) {
    util::FlagRegistry registry;
    testsupport::RecordingLog log;
    auto api = util::OsApi::create(&registry, &log, registry.getBoolFlag("debugAgentOsApiNative", debug));
    osapi::NetworkInterfaceMap interfaces;
    const util::Result got = api->getNetwork()->getInterfaceData(interfaces);
    std::printf("%s.get=%s\n", label, got.getMessage().c_str());
    std::printf("%s.getAgain=%s\n", label, api->getNetwork()->getInterfaceData(interfaces).getMessage().c_str());
    const util::Result refreshed = api->getNetwork()->refreshInterfaceData(interfaces);
    std::printf("%s.refresh=%s\n", label, refreshed.getMessage().c_str());
    std::printf("%s.size=%zu\n", label, interfaces.size());
    for (const auto& entry : interfaces) {
        char mac[32];
        const std::vector<uint8_t>& hw = entry.second.hardwareAddress;
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
        std::printf("%s.interface=%s %s %zu\n", label, entry.first.c_str(), mac, entry.second.addresses.size());
    }
    const std::vector<std::string> lines = log.texts();
    std::printf("%s.lines=%zu\n", label, lines.size());
    for (const std::string& line : lines) std::printf("%s.line=%s\n", label, line.c_str());
}

int networkIpv6Only() {
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::printf("error=mount sysfs: %s\n", std::strerror(errno));
        return 1;
    }
    // A dummy interface where the kernel has the driver, else one end of a veth pair.
    if (std::system("ip link add k0 type dummy 2>/dev/null && ip link add k1 type dummy") != 0 &&
        std::system("ip link add k0 type veth peer name k1") != 0) {
        std::printf("error=no interface type to add\n");
        return 1;
    }
    if (std::system("ip link set k0 up && ip link set k1 up && ip -6 addr add fd00::1/64 dev k0 nodad && "
                    "ip addr add 10.9.0.1/24 dev k1") != 0) {
        std::printf("error=ip configuration failed\n");
        return 1;
    }
    std::printf("k1.sysfsAddress=");
    std::fflush(stdout);
    if (std::system("cat /sys/class/net/k1/address") != 0) std::printf("\n");
    readInterfaces("ipv6only", true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "disk" && argc > 2) return disk(argv[2]);
    if (mode == "network-loopback") {
        readInterfaces("quiet", false);
        readInterfaces("debug", true);
        return 0;
    }
    if (mode == "network-ipv6-only") return networkIpv6Only();
    std::fprintf(stderr, "usage: OsNamespaceHelper disk <directory> | network-loopback | network-ipv6-only\n");
    return 2;
}
