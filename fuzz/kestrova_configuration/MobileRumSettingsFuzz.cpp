// The server's mobile RUM configuration text, over arbitrary bytes: every
// capture mode read is one of off, on and on Wi-Fi, and a parse replaces all
// that an earlier one left, so a record that held other settings ends like a
// fresh one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/configuration/MobileRumSettings.h"

namespace {

using agent::configuration::MobileAppSettings;
using agent::configuration::MobileRumSettings;

// Parses the input into a fresh record and into one already filled from a fixed text, then
// compares the two. The fresh record is also put to use: its naming patterns run once, and the
// modes of the default settings and of each application are range checked. A broken expectation
// ends in std::abort, which the fuzzer reports as a crash for that input.
void checkModes(const MobileAppSettings& settings) {
    for (std::int32_t mode :
         {settings.lifecycleCapturingMode, settings.crashReportCapturingMode, settings.errorReportCapturingMode}) {
        if (mode < 0 || mode > 2) std::abort();
    }
}

// Compares field by field, so a setting missing from this list could stay behind from an earlier
// parse unnoticed.
bool same(const MobileAppSettings& a, const MobileAppSettings& b) {
    return a.sendInterval == b.sendInterval && a.lifecycleCapturingMode == b.lifecycleCapturingMode &&
           a.crashReportCapturingMode == b.crashReportCapturingMode &&
           a.errorReportCapturingMode == b.errorReportCapturingMode &&
           a.maxMobileCrashesSentPerMinute == b.maxMobileCrashesSentPerMinute && a.capture == b.capture &&
           a.visitTimeout == b.visitTimeout && a.mobileBeaconMaxSize == b.mobileBeaconMaxSize &&
           a.trafficControlPercentage == b.trafficControlPercentage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    MobileRumSettings settings;
    settings.parse(text);
    // The match result is dropped; the call only has to return.
    for (const auto& rule : settings.getNamingRules()) rule.pattern.matches("com.example.app");
    checkModes(settings.getDefaultApplicationSettings());
    for (const auto& entry : settings.getApplications()) checkModes(entry.second);

    MobileRumSettings reused;
    // Fills each part compared below: an application, a default send interval and a naming rule.
    reused.parse(R"({"mobileRUMConfigs":[{"applicationId":"x","crashReportCapturingMode":2}],)"
                 R"("defaultApplication":{"sendInterval":7},"mobileAppNamingRules":[{"pattern":"a"}]})");
    reused.parse(text);
    if (!same(settings.getDefaultApplicationSettings(), reused.getDefaultApplicationSettings()) ||
        settings.getApplications().size() != reused.getApplications().size() ||
        settings.getNamingRules().size() != reused.getNamingRules().size()) {
        std::abort();
    }
    // The sizes are already equal here, so finding each key in the other record also rules out a
    // leftover application such as "x".
    for (const auto& entry : settings.getApplications()) {
        const auto found = reused.getApplications().find(entry.first);
        if (found == reused.getApplications().end() || !same(entry.second, found->second)) std::abort();
    }
    return 0;
}
