// The sensor configuration from any runtime-configuration text: never a
// crash or an exception; text that is no JSON object leaves the previous
// configuration as it was; stored debug rules always have flags.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "agent/SensorConfiguration.h"

namespace {

const char* const PREVIOUS =
    R"({"knowledgeSensorConfigurations": {"entries": [{"sensorKey": "kept", "capture": true}]}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    agent::SensorConfiguration configuration;
    configuration.update(nullptr, nullptr, PREVIOUS);
    configuration.update(nullptr, nullptr, text);
    const std::set<std::string> sensors = configuration.getSensors();
    const bool kept = sensors == std::set<std::string>{"kept"};
    // Without the member's name (escapes could spell it otherwise) nothing changes.
    const bool named =
        text.find("knowledgeSensorConfigurations") != std::string::npos || text.find('\\') != std::string::npos;
    if (!named && !kept) __builtin_trap();
    for (const std::string& key : sensors) {
        if (key.empty()) __builtin_trap();
    }
    for (const auto& rule : configuration.getSensorProperties().smartDebugLoggingRules) {
        if (rule.debugFlags.empty()) __builtin_trap();
    }
    return 0;
}
