// The server's UEM volatile settings text, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/configuration/UemVolatileSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    agent::configuration::UemVolatileSettings settings;
    settings.parse(std::string(reinterpret_cast<const char*>(data), size));
    settings.getAdaptiveVisitPercentage("app");
    settings.getMobileAdaptiveVisitPercentage("app");
    return 0;
}
