/*
 * Walks the list from getifaddrs and gathers its entries by interface name. The list has one entry
 * per address, so an interface with one IPv4 and two IPv6 addresses comes up three times and ends
 * as one map entry with three addresses.
 */
#include "util/osapi/posix/NetIfCollectorGetifaddr.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "util/osapi/ErrorText.h"

namespace util {
namespace osapi {
namespace posix {

Result NetIfCollectorGetifaddr::process(NetworkInterfaceMap& interfaces) {
    struct ifaddrs* list = nullptr;
    errno = 0;
    if (getifaddrs(&list) != 0) {
        return Result(operationScopedMessage(
            "process", lastErrorFailure("Failed to update network interfaces IP addresses!").getMessage()));
    }
    for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before the
        // family is read.
        if (entry->ifa_name == nullptr || entry->ifa_name[0] == '\0' || entry->ifa_addr == nullptr) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;

        // Reached only after the checks above, since the lookup itself creates a missing entry.
        NetworkInterfaceData& data = interfaces[entry->ifa_name];
        if (data.name.empty()) data.name = entry->ifa_name;
        if (data.displayName.empty()) data.displayName = entry->ifa_name;
        NetworkInterfaceAddress address;
        if (family == AF_INET) {
            address.family = NetworkInterfaceAddress::IPV4;
            const auto* ipv4 = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
            // Copied as raw bytes in network order; IPv4 fills the first 4 bytes of the array that
            // IPv6 fills to 16.
            std::memcpy(address.address, &ipv4->sin_addr, 4);
        } else {
            address.family = NetworkInterfaceAddress::IPV6;
            const auto* ipv6 = reinterpret_cast<const struct sockaddr_in6*>(entry->ifa_addr);
            std::memcpy(address.address, &ipv6->sin6_addr, 16);
        }
        data.addresses.push_back(address);
    }
    freeifaddrs(list);
    return Result();
}

}  // namespace posix
}  // namespace osapi
}  // namespace util
