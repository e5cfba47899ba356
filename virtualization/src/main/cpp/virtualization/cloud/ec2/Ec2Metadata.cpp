/*
 * Finds out whether a disk is EBS or instance storage from the block device mapping and the
 * instance type. The mapping is first turned into a table from device name to disk type. A lookup
 * then tries the disk's index and after that its name, comparing only the letters behind the
 * device prefix, because the same disk may be called sdb in one place and xvdb in another.
 */
#include "virtualization/cloud/ec2/Ec2Metadata.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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
    // Bisection needs the table in strcmp order, so a new type must go in its sorted place.
    // lower_bound gives only the first entry not below the wanted one, hence the equality test
    // after it.
    const auto found = std::lower_bound(begin, end, instanceType.c_str(),
                                        [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return found != end && instanceType == *found;
}

// The mapping's name decides first; the instance type counts only when the name says nothing.
// "ephemeral0" is INSTANCE even on a t2.micro, while "root" is EBS there and UNKNOWN on a type
// outside the table.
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
        // For "ba" the value goes 2, then 2 * 26 + 1 = 53, and the result is 52. Checking the
        // range at each letter keeps a long part from overflowing the 64-bit value.
        value = value * 26 + (lower - 'a' + 1);
        if (value - 1 > INT32_MAX) return -1;
    }
    return value - 1;
}

}  // namespace

bool parseDeviceName(const std::string& deviceName, std::string& part) {
    static const char* const PREFIXES[] = {"/dev/sd", "sd", "/dev/xvd", "xvd", "/dev/vd", "vd"};
    for (const char* prefix : PREFIXES) {
        const std::size_t length = std::strlen(prefix);
        if (deviceName.compare(0, length, prefix) != 0) continue;
        // Trailing digits are the partition number: "/dev/xvdb1" leaves "b". A name with nothing
        // between prefix and digits, such as "sd1", gives an empty part and false.
        std::size_t end = deviceName.size();
        while (end > length && deviceName[end - 1] >= '0' && deviceName[end - 1] <= '9') --end;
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
        auto inserted = types.emplace(entry.second, kind);
        if (inserted.second) continue;
        DiskType& held = inserted.first->second;
        // One device may be listed under several mapping names. INSTANCE outranks EBS and EBS
        // outranks UNKNOWN, so the order of the entries does not matter.
        if (held == UNKNOWN || (held == EBS && kind == INSTANCE)) held = kind;
    }
    return types;
}

std::pair<DiskType, std::string> Ec2Metadata::getBlockDeviceMapping(int32_t diskIndex, const std::string& deviceName) {
    // The table is kept in the member once it has entries; while it does, changes to the mapping
    // or the instance type have no effect here.
    if (deviceTypes.empty()) deviceTypes = buildDeviceTypes(blockDeviceMapping, instanceType);
    std::string part;
    // -1 means no index. It must not reach the loop, since letterIndex also gives -1 for names
    // without a usable letter part and would match them.
    if (diskIndex != -1) {
        for (const auto& entry : deviceTypes) {
            (void)parseDeviceName(entry.first, part);
            if (letterIndex(part) == diskIndex) return {entry.second, entry.first};
        }
    }
    std::string wanted;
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
