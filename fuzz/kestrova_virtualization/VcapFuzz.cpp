// The Cloud Foundry readers of VCAP_APPLICATION and VCAP_SERVICES over
// arbitrary text: values or agent exceptions, never anything else; a memory
// limit is never negative and the instance carries the data's texts. Then both
// variables written from the input's names and a number read back as written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PlainNames.h"
#include "util/BaseException.h"
#include "virtualization/paas/cf/CloudFoundry.h"

namespace {

// The first four bytes are the memory limit, the lines after them the names.
void checkWrittenVariables(const std::uint8_t* data, std::size_t size) {
    using namespace virtualization::paas::cf;
    uint32_t memory = 0;
    for (std::size_t i = 0; i < size && i < 4; ++i) memory = (memory << 8) | data[i];
    const std::string rest = size > 4 ? std::string(reinterpret_cast<const char*>(data) + 4, size - 4) : std::string();
    std::vector<std::string> names = plainNamesOfLines(rest, 5);
    names.resize(5);
    const std::string application = R"({"space_id":")" + names[0] + R"(","application_id":")" + names[1] +
                                    R"(","space_name":")" + names[2] + R"(","application_name":")" + names[3] +
                                    R"(","instance_index":")" + names[4] + R"(","limits":{"mem":)" +
                                    std::to_string(memory) + "}}";
    if (detail::memoryLimitOf(application.c_str()) != memory) __builtin_trap();
    const CloudFoundryData cf = detail::cloudFoundryDataOf(application.c_str());
    if (cf.verbatimSpaceId != names[0] || cf.verbatimAppId != names[1] || cf.spaceName != names[2] ||
        cf.appName != names[3] || cf.instanceIndex != names[4]) {
        __builtin_trap();
    }
    const std::string services = std::string(R"({")") + AGENT_SERVICE_WORD + R"(":[{"credentials":{"tag:)" + names[0] +
                                 R"(":")" + names[1] + R"(","meta-data:)" + names[2] + R"(":")" + names[3] +
                                 R"(","other":"x"}}]})";
    KeyValuePairs labels;
    KeyValuePairs annotations;
    detail::labelsAndAnnotationsOf(services, labels, annotations);
    if (labels != KeyValuePairs{{names[0], names[1]}} || annotations != KeyValuePairs{{names[2], names[3]}}) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace virtualization::paas::cf;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (detail::memoryLimitOf(text.c_str()) > static_cast<uint64_t>(INT64_MAX)) __builtin_trap();
    try {
        const CloudFoundryData cf = detail::cloudFoundryDataOf(text.c_str());
        const CloudFoundryAppInstance instance = calcCloudFoundryAppInstance("app", cf);
        if (instance.verbatimSpaceId != cf.verbatimSpaceId || instance.verbatimAppId != cf.verbatimAppId ||
            instance.spaceName != cf.spaceName || instance.appName != cf.appName ||
            instance.instanceIndex != cf.instanceIndex) {
            __builtin_trap();
        }
    } catch (const util::BaseException&) {
    }
    try {
        KeyValuePairs labels;
        KeyValuePairs annotations;
        detail::labelsAndAnnotationsOf(text, labels, annotations);
    } catch (const util::BaseException&) {
    }
    checkWrittenVariables(data, size);
    return 0;
}
