// The description of a Google Compute Engine machine read from its metadata
// server, and the detection built on it. The record is a copyable value; every
// call owns its request object, so any thread may call these functions.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace util {
class DebugLog;
class Log;
}  // namespace util

namespace virtualization {
class RestAPI;

namespace cloud {
struct CLOUD_DATA;

namespace gce {

// The metadata server; only tests pass another base URL.
constexpr const char* GCE_METADATA_BASE_URL = "http://metadata.google.internal";

struct GceMetadata {
    std::string machineType;
    std::string id;
    std::string name;
    std::string hostname;
    std::string zone;
    // Forwarded and external addresses of all network interfaces.
    std::vector<std::string> ipAddresses;
    std::vector<std::string> tags;
    std::map<std::string, std::string> attributes;
    std::string projectId;
    std::string numericProjectId;

    bool operator==(const GceMetadata& other) const;
};

// The whole record, or an empty one when any required request failed (logged
// at debug level). Only failing to create the request object throws.
GceMetadata readGceMetadata(const util::DebugLog* debugLog, const std::string& baseUrl = GCE_METADATA_BASE_URL);

// cloudType 5 when the instance id is not empty, else 0; the GCE part is
// present either way. log is not consulted.
CLOUD_DATA detectGce(const util::DebugLog* debugLog, util::Log* log,
                     const std::string& baseUrl = GCE_METADATA_BASE_URL);

// The tags and custom attributes alone. False when the server's host name does
// not resolve (not a GCE machine); every other failure throws.
bool getInstanceMetadata(std::vector<std::string>& tags, std::map<std::string, std::string>& attributes,
                         const std::string& baseUrl = GCE_METADATA_BASE_URL);

// The readers behind them, over any request object whose URLs are relative to
// the server's "/computeMetadata/v1/" (debugLog may be null).
std::vector<std::string> getTags(RestAPI& api, const std::string& baseUrl);
std::map<std::string, std::string> getAttributes(RestAPI& api, const std::string& baseUrl,
                                                 const util::DebugLog* debugLog);

}  // namespace gce
}  // namespace cloud
}  // namespace virtualization
