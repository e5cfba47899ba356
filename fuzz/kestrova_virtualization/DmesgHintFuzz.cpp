// The kernel boot log's DMI hint over arbitrary text: the answer is unknown,
// EC2 or OpenStack, and it is the answer of the first line that gives one
// (lines are read alone, whatever stands around them); the DMI line an EC2 Xen
// guest's kernel prints, behind the text, is found unless the text answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LineAnswers.h"
#include "virtualization/cloud/CloudData.h"
#include "virtualization/cloud/ec2/Ec2Detection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace virtualization::cloud;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int32_t hint = ec2::getDmesgHintOfText(text);
    if (hint != CLOUD_TYPE_UNKNOWN && hint != CLOUD_TYPE_EC2 && hint != CLOUD_TYPE_OPENSTACK) std::abort();
    fuzzsupport::checkFirstLineAnswers<int32_t (*)(const std::string&), int32_t>(
        text, CLOUD_TYPE_UNKNOWN, &ec2::getDmesgHintOfText,
        "[    0.000000] DMI: Xen HVM domU, BIOS 4.2.amazon 08/24/2006", CLOUD_TYPE_EC2);
    return 0;
}
