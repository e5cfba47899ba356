// The server's UEM volatile settings text, over arbitrary bytes: a parse
// replaces all that an earlier one left, so a record that held other settings
// answers exactly as a fresh one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/configuration/UemVolatileSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using agent::configuration::UemVolatileSettings;
    const std::string text(reinterpret_cast<const char*>(data), size);
    UemVolatileSettings fresh;
    fresh.parse(text);
    UemVolatileSettings reused;
    reused.parse(R"({"applicationConfigurations":{"app":{"adaptiveVisitPercentage":5}},)"
                 R"("mobileRUMConfigs":{"app":{"adaptiveVisitPercentage":7}}})");
    reused.parse(text);
    for (const char* id : {"app", "", "APP"}) {
        if (fresh.getAdaptiveVisitPercentage(id) != reused.getAdaptiveVisitPercentage(id) ||
            fresh.getMobileAdaptiveVisitPercentage(id) != reused.getMobileAdaptiveVisitPercentage(id)) {
            std::abort();
        }
    }
    return 0;
}
