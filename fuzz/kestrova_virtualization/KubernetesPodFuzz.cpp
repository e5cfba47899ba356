// The pod description's readers over arbitrary text (the memory limit with
// its quantity conversion, labels and annotations) and the quantity
// conversion alone: results or agent exceptions, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/BaseException.h"
#include "virtualization/paas/kubernetes/Kubernetes.h"

using namespace virtualization::paas::kubernetes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)detail::memoryLimitMBOfPod(text);
    } catch (const util::BaseException&) {
    }
    try {
        KeyValuePairs labels;
        KeyValuePairs annotations;
        detail::labelsAndAnnotationsOfPod(text, labels, annotations);
    } catch (const util::BaseException&) {
    }
    try {
        (void)detail::asBytes(text);
    } catch (const util::BaseException&) {
    }
    return 0;
}
