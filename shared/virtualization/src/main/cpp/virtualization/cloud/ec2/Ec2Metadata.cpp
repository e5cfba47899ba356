/*
 * Reads an EC2-style instance-metadata service over HTTP into one record and later tells which
 * kind of storage lies behind a disk. readEc2Metadata sends its requests one after another inside
 * a single try block, so the first mandatory item that fails ends the reading and the fields
 * filled so far stay. The pairs of mapping name and device name it collects feed
 * getBlockDeviceMapping, which has buildDeviceTypes turn them into a map from device name to kind
 * and keeps that map in the record. Lookups compare the drive letters that parseDeviceName cuts
 * out, because the OS and the service can name the same disk differently.
 */
#include "virtualization/cloud/ec2/Ec2Metadata.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <set>

#include "util/DebugLog.h"
#include "util/ExceptionText.h"
#include "util/ThrowWithLocation.h"
#include "util/http/HttpException.h"
#include "virtualization/MetadataText.h"
#include "virtualization/RestAPIHttpRequest.h"

namespace virtualization {
namespace cloud {
namespace ec2 {

namespace {

// Instance types that have EBS storage only; sorted bytewise for bisection.
const char* const EBS_ONLY_INSTANCE_TYPES[] = {"c4.2xlarge", "c4.4xlarge", "c4.8xlarge", "c4.large", "c4.xlarge",
                                               "t1.micro",   "t2.medium",  "t2.micro",   "t2.small"};

bool isEbsOnly(const std::string& instanceType) {
    const auto begin = std::begin(EBS_ONLY_INSTANCE_TYPES);
    const auto end = std::end(EBS_ONLY_INSTANCE_TYPES);
    // lower_bound gives the first entry that is not below the argument, so the match still has to
    // be confirmed: "c4.medium" lands on "c4.xlarge" and yields false. An entry added out of
    // strcmp order could be missed.
    const auto found = std::lower_bound(begin, end, instanceType.c_str(),
                                        [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return found != end && instanceType == *found;
}

// The mapping name decides first and the instance type only when the name tells nothing:
// "ephemeral0" gives INSTANCE on any type, while "root" gives EBS on a t2.micro and UNKNOWN on a
// type outside the table.
DiskType kindOf(const std::string& mappingName, const std::string& instanceType) {
    if (mappingName.find("ebs") != std::string::npos) return EBS;
    if (mappingName.find("ami") != std::string::npos) return EBS;
    if (mappingName.find("ephemeral") != std::string::npos) return INSTANCE;
    return isEbsOnly(instanceType) ? EBS : UNKNOWN;
}

// Bijective base 26 minus one ('a' 0, 'z' 25, 'aa' 26); -1 for a part that is
// not all letters or beyond the 32-bit range.
int64_t letterIndex(const std::string& part) {
    if (part.empty()) return -1;
    int64_t value = 0;
    for (char c : part) {
        const char lower = static_cast<char>(c | 0x20);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return -1;
        // Each letter counts from 1, so "ab" runs 1, then 1 * 26 + 2 = 28, and returns 27, one
        // after "aa".
        value = value * 26 + (lower - 'a' + 1);
        // Testing in every round keeps value at or below 2^31 before the next multiplication, so
        // even a very long name cannot overflow the 64-bit arithmetic.
        if (value - 1 > INT32_MAX) return -1;
    }
    return value - 1;
}

std::string getMetadataItem(RestAPI& api, const std::string& url) {
    return api.getBody("", url, "text/plain", [&url](const RestResult& result) {
        KESTROVA_THROW(util::http::HttpException, "EC2 metadata API: " + url +
                                                      ": HTTP Result: " + std::to_string(result.statusCode) +
                                                      " Content-Type: " + result.contentType + "\n" + result.body);
    });
}

std::vector<std::string> getMetadataList(RestAPI& api, const std::string& url) {
    return splitMetadataList(getMetadataItem(api, url));
}

bool metadataDebugOn(const util::DebugLog* debugLog) {
    return debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG);
}

// Text that does not parse gives a default-constructed address instead of an exception, so it does
// not stop readEc2Metadata; isComplete judges the address by its family.
util::IpAddress parseAddress(const std::string& text) {
    util::IpAddress address;
    if (!address.parse(text)) address = util::IpAddress();
    return address;
}

bool isComplete(const Ec2Metadata& m) {
    return !m.instanceId.empty() && !m.securityGroups.empty() && !m.instanceType.empty() &&
           !m.availabilityZone.empty() && !m.amiId.empty() && m.publicIpv4.getFamily() != 0 &&
           m.localIpv4.getFamily() != 0 && !m.publicHostname.empty() && !m.localHostname.empty() &&
           !m.blockDeviceMapping.empty();
}

}  // namespace

Ec2Metadata readEc2Metadata(const util::DebugLog* debugLog, const std::string& baseUrl) {
    RestAPIHttpRequest api(debugLog);
    Ec2Metadata m;
    const std::string items = baseUrl + "/latest/meta-data/";
    // Optional items: a machine without them still has a complete record.
    const auto optional = [&](const std::string& url) {
        try {
            return getMetadataItem(api, url);
        } catch (const std::exception& e) {
            if (metadataDebugOn(debugLog))
                debugLog->logf(util::Log::LOG_DEBUG, "EC2 detection: %s", util::getExceptionText(e).c_str());
            return std::string();
        }
    };
    try {
        if (metadataDebugOn(debugLog)) {
            const std::vector<std::string> listing = getMetadataList(api, items);
            std::set<std::string> names(listing.begin(), listing.end());
            names.erase("");
            if (!names.empty() && metadataDebugOn(debugLog)) {
                std::string joined;
                for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
                debugLog->logf(util::Log::LOG_DEBUG, "EC2 detection: meta data items: %s", joined.c_str());
            }
        }
        m.instanceId = getMetadataItem(api, items + "instance-id");
        // With an empty id no further item is requested, and the record stays incomplete.
        if (!m.instanceId.empty()) {
            m.securityGroups = getMetadataList(api, items + "security-groups");
            m.instanceType = getMetadataItem(api, items + "instance-type");
            m.availabilityZone = getMetadataItem(api, items + "placement/availability-zone");
            m.amiId = getMetadataItem(api, items + "ami-id");
            m.publicIpv4 = parseAddress(getMetadataItem(api, items + "public-ipv4"));
            m.localIpv4 = parseAddress(getMetadataItem(api, items + "local-ipv4"));
            m.publicHostname = getMetadataItem(api, items + "public-hostname");
            m.localHostname = getMetadataItem(api, items + "local-hostname");
            // The lambda catches the failure of these two itself; thrown further, it would end the
            // reading before the block devices below.
            m.hostname = optional(items + "hostname");
            m.openstackJson = optional(baseUrl + "/openstack/latest/meta_data.json");
            const std::string devices = items + "block-device-mapping/";
            for (const std::string& name : getMetadataList(api, devices)) {
                if (name.empty()) continue;
                // The name comes from the service and becomes part of the next URL, so a rejected
                // one is skipped, and the log gets its length instead of its text.
                if (!isSafeListingName(name)) {
                    if (metadataDebugOn(debugLog)) {
                        debugLog->logf(util::Log::LOG_DEBUG, "EC2 detection: skipped block-device name of %lu bytes",
                                       name.size());
                    }
                    continue;
                }
                std::string device = getMetadataItem(api, devices + name);
                if (!device.empty()) m.blockDeviceMapping.emplace_back(name, std::move(device));
            }
        }
    } catch (const std::exception& e) {
        if (metadataDebugOn(debugLog)) {
            debugLog->logf(util::Log::LOG_DEBUG, "Unable to get EC2 metadata. Error: %s",
                           util::getExceptionText(e).c_str());
        }
    }
    // Runs after a failed reading too, over whatever was filled in by then.
    m.complete = isComplete(m);
    return m;
}

std::string Ec2Metadata::toString() const {
    std::string groups;
    for (const auto& group : securityGroups) groups += (groups.empty() ? "" : ", ") + group;
    std::string devices;
    for (const auto& entry : blockDeviceMapping) {
        devices += (devices.empty() ? "(" : ", (") + entry.first + ", " + entry.second + ")";
    }
    const std::string openstack =
        openstackJson.empty() ? std::string() : "<" + std::to_string(openstackJson.size()) + " bytes>";
    return "Ec2Metadata { complete=" + std::string(complete ? "true" : "false") + ", instance-id=" + instanceId +
           ", security-groups={ " + groups + " }, instance-type=" + instanceType +
           ", availability-zone=" + availabilityZone + ", ami-id=" + amiId + ", public-ipv4=" + publicIpv4.toString() +
           " local-ipv4=" + localIpv4.toString() + " public-hostname=" + publicHostname +
           ", local-hostname=" + localHostname + ", hostname=" + hostname + ", openstack-json=" + openstack +
           " devices={ " + devices + " } }";
}

bool parseDeviceName(const std::string& deviceName, std::string& part) {
    static const char* const PREFIXES[] = {"/dev/sd", "sd", "/dev/xvd", "xvd", "/dev/vd", "vd"};
    for (const char* prefix : PREFIXES) {
        const std::size_t length = std::strlen(prefix);
        // The comparison is anchored at the start, and no prefix in the table begins with another
        // one, so their order does not matter.
        if (deviceName.compare(0, length, prefix) != 0) continue;
        std::size_t end = deviceName.size();
        while (end > length && deviceName[end - 1] >= '0' && deviceName[end - 1] <= '9') --end;
        // Only trailing digits, the partition number, are cut: "/dev/sdb12" gives "b". For
        // "/dev/xvd1" nothing is left, and the result is false.
        part = deviceName.substr(length, end - length);
        return !part.empty();
    }
    part = deviceName;
    return false;
}

std::map<std::string, DiskType> buildDeviceTypes(
    const std::vector<std::pair<std::string, std::string>>& blockDeviceMapping, const std::string& instanceType) {
    std::map<std::string, DiskType> types;
    for (const auto& entry : blockDeviceMapping) {
        const DiskType kind = kindOf(entry.first, instanceType);
        // Device names are compared as plain text here, so "sda1" and "/dev/sda1" are two entries.
        auto inserted = types.emplace(entry.second, kind);
        if (inserted.second) continue;
        DiskType& held = inserted.first->second;
        // A kind can only move up from UNKNOWN to EBS to INSTANCE, so the result does not depend
        // on the order of the mapping. A device listed under both "ami" and "ephemeral0" ends as
        // INSTANCE.
        if (held == UNKNOWN || (held == EBS && kind == INSTANCE)) held = kind;
    }
    return types;
}

std::pair<DiskType, std::string> Ec2Metadata::getBlockDeviceMapping(int32_t diskIndex, const std::string& deviceName) {
    // Once filled, the map is not rebuilt, so later changes to blockDeviceMapping or instanceType
    // have no effect on lookups unless deviceTypes is cleared.
    if (deviceTypes.empty()) deviceTypes = buildDeviceTypes(blockDeviceMapping, instanceType);
    std::string part;
    // The index has precedence over the name. -1 must not enter the loop, because letterIndex also
    // returns -1 for parts that are not letters, and those would match.
    if (diskIndex != -1) {
        for (const auto& entry : deviceTypes) {
            (void)parseDeviceName(entry.first, part);
            // Index 1 finds "/dev/sdb" as well as "xvdb", since both have the part "b". If several
            // devices fit, the first in the byte order of their names wins.
            if (letterIndex(part) == diskIndex) return {entry.second, entry.first};
        }
    }
    std::string wanted;
    // Reached also when the index matched nothing. Both names need a known prefix, and then only
    // the parts count: "/dev/xvdb1" finds "sdb".
    if (!deviceName.empty() && parseDeviceName(deviceName, wanted)) {
        for (const auto& entry : deviceTypes) {
            if (parseDeviceName(entry.first, part) && part == wanted) return {entry.second, entry.first};
        }
    }
    return {UNKNOWN, std::string()};
}

}  // namespace ec2
}  // namespace cloud
}  // namespace virtualization
