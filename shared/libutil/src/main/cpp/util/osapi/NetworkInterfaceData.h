// The records of the network module: one network interface with its
// addresses, link speed and byte counters, and the map from interface name
// to it. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace util {
namespace osapi {

struct NetworkInterfaceAddress {
    static const uint8_t IPV4 = 0;
    static const uint8_t IPV6 = 1;

    uint8_t family = IPV4;
    // Network byte order; an IPv4 address fills the first 4 bytes.
    uint8_t address[16] = {};
};

struct NetworkInterfaceData {
    std::string name;
    std::string displayName;
    int64_t speed = 0;  // bits per second; 0 when not known
    std::vector<uint8_t> hardwareAddress = std::vector<uint8_t>(6, 0);
    std::vector<NetworkInterfaceAddress> addresses;
    int64_t receivedBytes = 0;
    int64_t transmittedBytes = 0;
};

// Keyed by interface name, in byte order.
typedef std::map<std::string, NetworkInterfaceData> NetworkInterfaceMap;

}  // namespace osapi
}  // namespace util
