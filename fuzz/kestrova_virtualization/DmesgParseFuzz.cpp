// The kernel ring buffer parser of hypervisor detection over arbitrary text: a
// known type or UNKNOWN, never a read beyond the text (which ends at its first
// NUL); the answer is the answer of the first line that gives one, each line
// read alone, and the line a KVM guest's kernel prints, behind the text, is
// found unless the text answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LineAnswers.h"
#include "virtualization/hypervisor/HypervisorDetection.h"

namespace {
using virtualization::hypervisor::HYPERVISOR_TYPE;

// Parsed from an exact-size copy, which the parser splits in place.
HYPERVISOR_TYPE typeOf(const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return virtualization::hypervisor::parseDmesg(copy.data(), nullptr);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace virtualization::hypervisor;
    // The kernel's text is a C string.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const HYPERVISOR_TYPE type = typeOf(std::string(reinterpret_cast<const char*>(data), size));
    if (type < HYPERVISOR_TYPE_UNKNOWN || type > HYPERVISOR_TYPE_QEMU) std::abort();
    if (type != typeOf(text)) std::abort();
    fuzzsupport::checkFirstLineAnswers(text, HYPERVISOR_TYPE_UNKNOWN, &typeOf,
                                       "<6>[    0.000000] Hypervisor detected: KVM", HYPERVISOR_TYPE_KVM);
    return 0;
}
