// Azure detection: dhclient's record of DHCP option 245, the App Service
// environment, or the instance-metadata service, and the metadata record it
// yields. Free functions; each call owns its objects, so any thread may call.
#pragma once

#include <string>

namespace util {
class DebugLog;
}

namespace virtualization {
class RestAPI;

namespace cloud {
struct CLOUD_DATA;

namespace azure {

// The instance-metadata service; only tests pass another base URL.
constexpr const char* AZURE_METADATA_BASE_URL = "http://169.254.169.254";

// Where the detection reads; only tests change the defaults.
struct AzureSources {
    std::string baseUrl = AZURE_METADATA_BASE_URL;
    // The directory below which the lease directories and /sys are read
    // (empty: live).
    std::string root;
};

// Lease files and the product UUID are read only this far.
constexpr std::size_t MAX_LEASE_FILE_SIZE = 1024 * 1024;
constexpr std::size_t MAX_PRODUCT_UUID_SIZE = 64;

// Empty texts are unknown.
struct AzureMetadata {
    std::string vmId;
    std::string rolename;
    std::string deployment;
    std::string subscriptionId;

    std::string toString() const;
    bool operator==(const AzureMetadata& other) const;
};

// cloudType 2 with the metadata when Azure was proven, else an empty result.
// Never throws for a missing file, directory or service.
CLOUD_DATA detectAzure(const util::DebugLog* debugLog, const AzureSources& sources = AzureSources());

// vmId and subscriptionId from the service, rolename and deployment from the
// environment; what was read before a failure (logged) is kept.
AzureMetadata getAzureMetadata(const util::DebugLog* debugLog, const std::string& baseUrl = AZURE_METADATA_BASE_URL);

// One compute property ("vmId/"); throws util::http::HttpException unless the
// answer is 200 with "text/plain"; transport failures pass on.
std::string getAzureComputeProperty(RestAPI& api, const std::string& property,
                                    const std::string& baseUrl = AZURE_METADATA_BASE_URL);

// The four fields from the QV_/VEMOR_ AZURE_* variables.
AzureMetadata getAzureMetadataFromEnvironment();

// vmId from "<root>/sys/class/dmi/id/product_uuid"; empty when missing or its
// first line is not 36 characters.
AzureMetadata getVmIdFromProductUuid(const util::DebugLog* debugLog, const std::string& root = std::string());

// The VM id of a product UUID's first line: byte order of the first three
// groups reversed, lower case; empty unless 36 characters.
std::string vmIdOfProductUuid(const std::string& line);

// Swaps the characters 0-6, 1-7, 2-4, 3-5, 9-11, 10-12, 14-16, 15-17.
// Requires: uuid has 36 characters (a shorter text is left alone).
void reorderUuidBytes(std::string& uuid);

// True when a dhclient lease file of the directory holds "unknown-245".
// Failures end the directory's scan (logged).
[[nodiscard]] bool scanLeaseDirectory(const std::string& directory, const util::DebugLog* debugLog);

}  // namespace azure
}  // namespace cloud
}  // namespace virtualization
