// The server's UEM configuration text, over arbitrary bytes; the rules that
// survive reading must be usable by the request code that applies them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/configuration/UemSettings.h"

namespace {

void exercise(const agent::configuration::UemSettings::ApplicationConfig& application) {
    for (const auto& rule : application.injectionRules.getRules()) {
        if (rule.matcher.getKind() == 0) std::abort();
        rule.matcher.matches("/index.html?a=b");
    }
    for (const auto& range : application.ipRestrictions) range.contains(util::String("10.0.0.1"));
    for (const auto& matcher : application.browserMatchers) {
        for (const auto& pattern : matcher.patterns) pattern.matches("Mozilla/5.0 Firefox/115.0");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    agent::configuration::UemSettings settings;
    settings.parse(std::string(reinterpret_cast<const char*>(data), size));
    const agent::configuration::UemSettings copy = settings;
    exercise(copy.defaultRumConfiguration);
    for (const auto& application : copy.applicationConfigurations) exercise(application);
    for (const auto& rule : copy.serviceDetectionConfiguration.detectionRules) {
        if (rule.filter.getKind() == 0) std::abort();
        rule.filter.matches("https://shop.example.com/cart");
    }
    return 0;
}
