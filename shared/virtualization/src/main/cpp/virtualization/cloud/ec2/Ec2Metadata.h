// The instance metadata of an EC2 (or EC2-compatible OpenStack) machine as one
// record, with the kind of each mapped block device. A copyable value used by
// one thread at a time (the device-kind cache fills without a lock).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/IpAddress.h"

namespace util {
class DebugLog;
}

namespace virtualization {
namespace cloud {
namespace ec2 {

// The instance-metadata service; only tests pass another base URL.
constexpr const char* EC2_METADATA_BASE_URL = "http://169.254.169.254";

// Numbered like the protocol's AWS disk types.
enum DiskType : int32_t { UNKNOWN = 0, EBS = 1, INSTANCE = 2 };

struct Ec2Metadata {
    std::string instanceId;
    std::vector<std::string> securityGroups;
    std::string instanceType;
    std::string availabilityZone;
    std::string amiId;
    util::IpAddress publicIpv4;
    util::IpAddress localIpv4;
    std::string publicHostname;
    std::string localHostname;
    std::string hostname;
    std::string openstackJson;
    // (mapping name, device name) in the service's order.
    std::vector<std::pair<std::string, std::string>> blockDeviceMapping;
    bool complete = false;
    // Built from blockDeviceMapping on the first lookup.
    std::map<std::string, DiskType> deviceTypes;

    // The text form for logs; the OpenStack document (it may hold an admin
    // password) shows only its size.
    std::string toString() const;

    // The kind and the metadata's device name for an OS disk index (-1: none)
    // or device name; (UNKNOWN, "") when nothing matches.
    std::pair<DiskType, std::string> getBlockDeviceMapping(int32_t diskIndex, const std::string& deviceName);
};

// Reads the record; request failures end the reading (logged at debug level)
// and leave it incomplete, except for the optional hostname and OpenStack
// document. Only failing to create the request object throws.
Ec2Metadata readEc2Metadata(const util::DebugLog* debugLog, const std::string& baseUrl = EC2_METADATA_BASE_URL);

// The part of a device name that names the disk ('/dev/xvda2' -> 'a'); false
// when the prefix is not one of sd, xvd, vd (with or without "/dev/") or the
// part is empty. An unrecognised name's part is the whole name.
[[nodiscard]] bool parseDeviceName(const std::string& deviceName, std::string& part);

// The device kinds of a mapping, merged per device name.
std::map<std::string, DiskType> buildDeviceTypes(
    const std::vector<std::pair<std::string, std::string>>& blockDeviceMapping, const std::string& instanceType);

}  // namespace ec2
}  // namespace cloud
}  // namespace virtualization
