/*
 * Lists network interfaces through ioctl calls on one IPv4 socket and adds those that are up and
 * not loopback to the map. It asks for a count to size the request array, fetches the list, then
 * queries flags and hardware address by name. A failure to open the socket or to fetch the list
 * ends the step, while a failed count falls back to a default and a failed flag query skips that
 * interface.
 */
#include "util/osapi/linux/NetIfCollectorIoctl.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <boost/format.hpp>

#include "util/FileDescriptor.h"
#include "util/LastErrorResult.h"
#include "util/osapi/ErrorText.h"

namespace util {
namespace osapi {
namespace linux {

namespace {

const int DEFAULT_INTERFACE_COUNT = 64;
// Bounds a count the kernel reports before it sizes an allocation.
const int MAX_INTERFACE_COUNT = 4096;

std::string systemErrorText() { return LastErrorResult().getMessage(); }

}  // namespace

Result NetIfCollectorIoctl::process(NetworkInterfaceMap& interfaces) {
    // The socket carries no traffic; it is just the handle that the interface ioctls need.
    const util::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return Result(operationScopedMessage("process", "Failed to open AF_INET socket for ioctl"));

    int count = DEFAULT_INTERFACE_COUNT;
    errno = 0;
    if (ioctl(socket.get(), SIOCGIFCOUNT, &count) != 0) {
        debug(operationScopedMessage(
            "process", (boost::format("Failed to read network interface count, assuming a maximum of %1%: %2%") %
                        DEFAULT_INTERFACE_COUNT % systemErrorText())
                           .str()));
        // Sets the default again, whatever the failed call left in the count.
        count = DEFAULT_INTERFACE_COUNT;
    }
    // At least one entry keeps the array non-empty: 0 becomes 1, and 9000 becomes 4096.
    count = std::max(1, std::min(count, MAX_INTERFACE_COUNT));

    std::vector<struct ifreq> requests(static_cast<size_t>(count));
    std::memset(requests.data(), 0, requests.size() * sizeof(struct ifreq));
    struct ifconf configuration {};
    // The length is the array's capacity in bytes on the way in and the bytes filled on the way
    // out.
    configuration.ifc_len = static_cast<int>(requests.size() * sizeof(struct ifreq));
    configuration.ifc_req = requests.data();
    errno = 0;
    if (ioctl(socket.get(), SIOCGIFCONF, &configuration) != 0) {
        return lastErrorFailure(
            operationScopedMessage("process", "Failed to read configurations of network interfaces via ioctl!"));
    }
    // Turns the returned bytes into entries: with a 40-byte ifreq, 120 bytes are 3. A negative
    // length counts as 0 instead of becoming a huge unsigned number, and the array's size caps the
    // loop.
    const size_t entries =
        std::min(requests.size(), static_cast<size_t>(std::max(0, configuration.ifc_len)) / sizeof(struct ifreq));

    for (size_t i = 0; i < entries; ++i) {
        // A name may fill the whole field without a terminating zero, so its length is bounded.
        const std::string name(requests[i].ifr_name, strnlen(requests[i].ifr_name, IFNAMSIZ));
        if (name.empty()) continue;
        struct ifreq request {};
        std::memcpy(request.ifr_name, name.data(), name.size());
        errno = 0;
        if (ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) {
            debug(operationScopedMessage(
                "process",
                (boost::format("Ignoring network interface '%1%' due to failure reading interface flags: %2%") % name %
                 systemErrorText())
                    .str()));
            continue;
        }
        // The flags must be tested before the next ioctl, because the hardware address is written
        // into the same union of the request. The name lies outside that union, so the request can
        // be reused.
        if ((request.ifr_flags & IFF_LOOPBACK) != 0 || (request.ifr_flags & IFF_UP) == 0) continue;

        // Creates the entry or updates an existing one, so a name listed twice still yields one
        // interface.
        NetworkInterfaceData& data = interfaces[name];
        data.name = name;
        data.displayName = name;
        errno = 0;
        if (ioctl(socket.get(), SIOCGIFHWADDR, &request) != 0) {
            debug(operationScopedMessage(
                "process",
                (boost::format("Ignoring network interface '%1%' due to failure reading hardware address: %2%") % name %
                 systemErrorText())
                    .str()));
            continue;
        }
        // Takes the first 6 bytes, the length of an Ethernet address, and replaces any address
        // stored before.
        data.hardwareAddress.assign(reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data),
                                    reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data) + 6);
    }
    return Result();
}

}  // namespace linux
}  // namespace osapi
}  // namespace util
