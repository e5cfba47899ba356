// A Cloud Foundry application instance, known from its environment variables
// in JSON form: VCAP_APPLICATION (application, space, limits, instance index)
// and VCAP_SERVICES (bound services, whose user-provided agent services carry
// labels and annotations). Free functions without state; every call parses
// its variable anew, so any thread may call them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace util {
class DebugLog;
}

namespace virtualization {
namespace paas {
namespace cf {

// Marks the agent's own service in VCAP_SERVICES.
constexpr const char* AGENT_SERVICE_WORD = "corvaline";

// Absent members and JSON null give no value; a member that is not a string
// gives the empty text.
struct CloudFoundryData {
    std::optional<std::string> spaceName;
    std::optional<std::string> appName;
    std::optional<std::string> verbatimSpaceId;
    std::optional<std::string> verbatimAppId;
    std::optional<std::string> instanceIndex;
};

struct CloudFoundryAppInstance {
    std::optional<std::string> spaceName;
    std::optional<std::string> appName;
    std::optional<std::string> verbatimSpaceId;
    std::optional<std::string> verbatimAppId;
    std::optional<std::string> instanceIndex;
    uint64_t appInstanceId = 0;
    uint64_t appId = 0;
    uint64_t spaceId = 0;
};

typedef std::map<std::string, std::string> KeyValuePairs;

// True when VCAP_APPLICATION is set (any value).
bool isCloudFoundry();
// "limits"."mem" of VCAP_APPLICATION in MB when it is a JSON number; 0 when it
// cannot be read or is negative. Never throws for bad JSON. debugLog is not used.
uint64_t getMemoryLimit(const util::DebugLog* debugLog);
// The "application_name" member of VCAP_APPLICATION; empty when it cannot be
// read. Never throws for bad JSON. debugLog is not used and may be null.
std::string getApplicationName(const util::DebugLog* debugLog);
// The five texts of VCAP_APPLICATION. Throws util::BaseException "Could not
// read VCAP_APPLICATION" (unset) or "Could not parse VCAP_APPLICATION" (not a
// JSON object). debugLog is not used.
CloudFoundryData getCloudFoundryData(const util::DebugLog* debugLog);
// The data with its three ids (MurmurHash64A chains); an instance index
// without value hashes as the empty text. Throws util::BaseException
// "cf::makeIds verbatimSpaceId is required", "... verbatimAppId is required"
// or "... applicationName is required" (null).
CloudFoundryAppInstance calcCloudFoundryAppInstance(const char* applicationName, const CloudFoundryData& data);
// Adds labels ("tag:" credentials) and annotations ("meta-data:" credentials)
// of the services named AGENT_SERVICE_WORD and of the user-provided services
// whose names contain it; the user-provided scan ends at the first one
// without it. Unset VCAP_SERVICES changes nothing. Throws
// virtualization::paas::JsonException; what was added before stays.
void getLabelsAndAnnotations(KeyValuePairs& labels, KeyValuePairs& annotations);

namespace detail {
// The readers over the variables' texts (null: unset).
uint64_t memoryLimitOf(const char* vcapApplication);
CloudFoundryData cloudFoundryDataOf(const char* vcapApplication);
void labelsAndAnnotationsOf(const std::string& vcapServices, KeyValuePairs& labels, KeyValuePairs& annotations);
}  // namespace detail

}  // namespace cf
}  // namespace paas
}  // namespace virtualization
