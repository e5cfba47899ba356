// Device-name parsing and the block-device lookup: the input's lines are
// mapping names and device names, the last line the name looked up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "virtualization/MetadataText.h"
#include "virtualization/cloud/ec2/Ec2Metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    int32_t index = 0;
    for (int i = 0; i < 4; ++i) index = static_cast<int32_t>((static_cast<uint32_t>(index) << 8) | data[i]);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const auto lines = virtualization::splitListingLines(text);
    virtualization::cloud::ec2::Ec2Metadata metadata;
    metadata.instanceType = "t2.micro";
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        if (!lines[i + 1].empty()) metadata.blockDeviceMapping.emplace_back(lines[i], lines[i + 1]);
    }
    const std::string wanted = lines.empty() ? std::string() : lines.back();
    std::string part;
    (void)virtualization::cloud::ec2::parseDeviceName(wanted, part);
    (void)metadata.getBlockDeviceMapping(index, wanted);
    (void)metadata.getBlockDeviceMapping(-1, wanted);
    return 0;
}
