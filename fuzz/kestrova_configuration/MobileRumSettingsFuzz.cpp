// The server's mobile RUM configuration text, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/configuration/MobileRumSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    agent::configuration::MobileRumSettings settings;
    settings.parse(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& rule : settings.getNamingRules()) rule.pattern.matches("com.example.app");
    return 0;
}
