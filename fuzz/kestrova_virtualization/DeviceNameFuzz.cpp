// Device-name parsing and the block-device lookup: the input's lines are
// mapping names and device names, the last line the name looked up. A parsed
// name is its prefix, the disk part and digits; a device found is one of the
// mapping's devices, and found by name it has the wanted disk part.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "virtualization/MetadataText.h"
#include "virtualization/cloud/ec2/Ec2Metadata.h"

namespace {

using virtualization::cloud::ec2::parseDeviceName;

// An empty rest counts as all digits, so a bare prefix such as "sd" passes; from must not exceed
// the text's length.
bool allDigits(const std::string& text, std::size_t from) {
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

void checkParsed(const std::string& name) {
    static const std::string PREFIXES[] = {"/dev/sd", "sd", "/dev/xvd", "xvd", "/dev/vd", "vd"};
    const std::string* prefix = nullptr;
    for (const std::string& candidate : PREFIXES) {
        // No prefix is the start of another, so at most one matches and the order of the list is
        // free.
        if (name.compare(0, candidate.size(), candidate) == 0) prefix = &candidate;
    }
    std::string part;
    const bool parsed = parseDeviceName(name, part);
    // Without a known prefix the parser must answer false, yet hand back the whole name as the
    // part.
    if (prefix == nullptr) {
        if (parsed || part != name) __builtin_trap();
        return;
    }
    const std::size_t start = prefix->size();
    // "sda1" must parse because of its "a"; "sd12" and "sd" must fail and leave the part empty.
    if (parsed != !allDigits(name, start)) __builtin_trap();
    if (!parsed) {
        if (!part.empty()) __builtin_trap();
        return;
    }
    const char last = part.back();
    // For "/dev/sda1" the part is "a" and the rest "1". The compare comes first: a match proves
    // that start plus the part's length lies within the name, which allDigits needs.
    if (name.compare(start, part.size(), part) != 0 || (last >= '0' && last <= '9') ||
        !allDigits(name, start + part.size())) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    int32_t index = 0;
    // Big-endian and shifted unsigned, so high bytes may give a negative index: four 0xff bytes
    // make -1.
    for (int i = 0; i < 4; ++i) index = static_cast<int32_t>((static_cast<uint32_t>(index) << 8) | data[i]);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const auto lines = virtualization::splitListingLines(text);
    virtualization::cloud::ec2::Ec2Metadata metadata;
    metadata.instanceType = "t2.micro";
    // With four lines the last is both a device and the wanted name; with three it is only the
    // latter. Empty devices are left out because an empty second value means "not found" below.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        if (!lines[i + 1].empty()) metadata.blockDeviceMapping.emplace_back(lines[i], lines[i + 1]);
    }
    const std::string wanted = lines.empty() ? std::string() : lines.back();
    checkParsed(wanted);
    const auto isDevice = [&metadata](const std::string& device) {
        for (const auto& entry : metadata.blockDeviceMapping) {
            if (entry.second == device) return true;
        }
        return false;
    };
    const auto byIndex = metadata.getBlockDeviceMapping(index, wanted);
    if (byIndex.second.empty() ? byIndex.first != virtualization::cloud::ec2::UNKNOWN : !isDevice(byIndex.second)) {
        __builtin_trap();
    }
    const auto byName = metadata.getBlockDeviceMapping(-1, wanted);
    if (byName.second.empty()) {
        if (byName.first != virtualization::cloud::ec2::UNKNOWN) __builtin_trap();
    } else {
        std::string wantedPart;
        std::string foundPart;
        // Wanted "xvda1" may find "/dev/sda", as both have the part "a"; a wanted name that
        // doesn't parse must find nothing.
        if (!isDevice(byName.second) || !parseDeviceName(wanted, wantedPart) ||
            !parseDeviceName(byName.second, foundPart) || foundPart != wantedPart) {
            __builtin_trap();
        }
    }
    return 0;
}
