// The Cloud Foundry readers of VCAP_APPLICATION and VCAP_SERVICES over
// arbitrary text: values or agent exceptions, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/BaseException.h"
#include "virtualization/paas/cf/CloudFoundry.h"

using namespace virtualization::paas::cf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)detail::memoryLimitOf(text.c_str());
    try {
        const CloudFoundryData cf = detail::cloudFoundryDataOf(text.c_str());
        (void)calcCloudFoundryAppInstance("app", cf);
    } catch (const util::BaseException&) {
    }
    try {
        KeyValuePairs labels;
        KeyValuePairs annotations;
        detail::labelsAndAnnotationsOf(text, labels, annotations);
    } catch (const util::BaseException&) {
    }
    return 0;
}
