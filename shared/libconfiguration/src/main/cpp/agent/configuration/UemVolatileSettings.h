// The adaptive visit percentages (thousandths of a percent, 100000 = every
// visit) per web and per mobile application, which the server changes more
// often than the rest of the UEM configuration. The configuration store parses
// each new text into a fresh record and publishes it whole; a published record
// is only read, from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace agent {
namespace configuration {

class UemVolatileSettings {
public:
    static constexpr std::int32_t ALL_VISITS = 100000;

    // Replaces both maps; a text that is not a JSON object leaves them empty.
    void parse(const std::string& jsonText);
    std::int32_t getAdaptiveVisitPercentage(const std::string& applicationId) const;
    std::int32_t getMobileAdaptiveVisitPercentage(const std::string& applicationId) const;

private:
    std::map<std::string, std::int32_t> webPercentages_;
    std::map<std::string, std::int32_t> mobilePercentages_;
};

}  // namespace configuration
}  // namespace agent
