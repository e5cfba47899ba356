/*
 * Decides whether the machine runs in Azure and collects its identifiers. detectAzure first looks
 * for proof without asking the metadata service: a DHCP option in dhclient's lease files, then the
 * App Service environment. With proof, the metadata comes from environment variables or, lacking a
 * VM id there, from the product UUID. Without proof, the metadata service is asked, and only a VM
 * id from it counts as detection. Failed reads and requests count as no sign rather than as
 * errors.
 */
#include "virtualization/cloud/azure/AzureMetadata.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "util/DebugLog.h"
#include "util/Environment.h"
#include "util/ExceptionText.h"
#include "util/ThrowWithLocation.h"
#include "util/http/HttpException.h"
#include "virtualization/LocalFile.h"
#include "virtualization/MetadataText.h"
#include "virtualization/RestAPIHttpRequest.h"
#include "virtualization/cloud/CloudData.h"
#include "virtualization/paas/azure/AppService.h"

namespace virtualization {
namespace cloud {
namespace azure {

namespace {

const char* const LEASE_DIRECTORIES[] = {"/var/lib/dhcp", "/var/lib/dhclient", "/var/lib/NetworkManager"};
const char* const OPTION_245 = "unknown-245";

bool debugOn(const util::DebugLog* debugLog) {
    return debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG);
}

// "dhclient.eth0.leases" passes; "dhclient.conf" and "internal.lease" do not. A name shorter than
// eight characters simply compares unequal.
bool isLeaseFileName(const std::string& name) {
    const auto endsWith = [&name](const char* suffix) {
        const std::size_t length = std::strlen(suffix);
        // The size test comes first, as the subtraction would wrap around for a name shorter than
        // the suffix.
        return name.size() >= length && name.compare(name.size() - length, length, suffix) == 0;
    };
    return name.compare(0, 8, "dhclient") == 0 && (endsWith(".leases") || endsWith(".lease"));
}

std::string errorText(const std::string& path, int error) { return path + ": " + std::strerror(error); }

std::string getProperty(const std::string& name) { return util::environment::getPrefixedValue(name); }

}  // namespace

std::string AzureMetadata::toString() const {
    return "AzureMetadata { vmId=" + vmId + ", subscriptionId=" + subscriptionId + ", rolename=" + rolename +
           ", deployment=" + deployment + " }";
}

bool AzureMetadata::operator==(const AzureMetadata& other) const {
    return vmId == other.vmId && rolename == other.rolename && deployment == other.deployment &&
           subscriptionId == other.subscriptionId;
}

// Goes through the entries until one lease file shows the option. An exception thrown inside ends
// the scan of this directory only; detectAzure goes on with the next.
bool scanLeaseDirectory(const std::string& directory, const util::DebugLog* debugLog) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
    if (!listing) return false;  // missing or unreadable: no sign either way
    try {
        while (true) {
            // readdir returns null both at the end and on failure; only errno tells them apart,
            // and the calls of the previous round may have left a value in it.
            errno = 0;
            const dirent* entry = readdir(listing.get());
            if (entry == nullptr) {
                if (errno != 0) throw std::runtime_error(errorText(directory, errno));
                return false;
            }
            const std::string name = entry->d_name;
            const std::string path = directory + "/" + name;
            bool isDirectory = entry->d_type == DT_DIR;
            // Some file systems do not report the entry type, so stat is asked; if that fails, the
            // entry counts as no directory and the name test decides.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status {};
                isDirectory = stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
            }
            if (isDirectory) continue;
            if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "Azure detection: checking %s", path.c_str());
            if (!isLeaseFileName(name)) continue;
            std::string content;
            bool notRegular = false;
            if (!readRegularFile(path, MAX_LEASE_FILE_SIZE, content, notRegular)) {
                throw std::runtime_error(errorText(path, errno));
            }
            // A symbolic link to a directory, for example, gets past the directory test above and
            // stops here.
            if (notRegular) {
                if (debugOn(debugLog)) {
                    debugLog->logf(util::Log::LOG_DEBUG, "Azure detection: %s is not a regular file", path.c_str());
                }
                continue;
            }
            if (content.find(OPTION_245) != std::string::npos) {
                if (debugOn(debugLog)) {
                    debugLog->logf(util::Log::LOG_DEBUG, "Azure detected: %s has DHCP option 245", path.c_str());
                }
                return true;
            }
        }
    } catch (const std::exception& e) {
        if (debugOn(debugLog)) {
            debugLog->logf(util::Log::LOG_DEBUG, "Azure detection: caught exception: %s",
                           util::getExceptionText(e).c_str());
        }
        return false;
    }
}

// Two hex digits are one byte and move together: a text starting "12345678-ABCD-EF01" then starts
// "78563412-CDAB-01EF". The dashes and everything from position 18 on stay in place.
void reorderUuidBytes(std::string& uuid) {
    if (uuid.size() < 18) return;
    static const std::pair<int, int> SWAPS[] = {{0, 6}, {1, 7}, {2, 4}, {3, 5}, {9, 11}, {10, 12}, {14, 16}, {15, 17}};
    for (const auto& swap : SWAPS) std::swap(uuid[swap.first], uuid[swap.second]);
}

// 36 characters are 32 hex digits and four dashes; only the length is checked, not the characters.
std::string vmIdOfProductUuid(const std::string& line) {
    if (line.size() != 36) return std::string();
    std::string vmId = line;
    reorderUuidBytes(vmId);
    for (char& c : vmId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return vmId;
}

AzureMetadata getVmIdFromProductUuid(const util::DebugLog* debugLog, const std::string& root) {
    AzureMetadata metadata;
    std::string content;
    bool notRegular = false;
    // A missing file, a failed read and a file of another kind all give the empty record.
    if (!readRegularFile(root + "/sys/class/dmi/id/product_uuid", MAX_PRODUCT_UUID_SIZE, content, notRegular) ||
        notRegular) {
        return metadata;
    }
    // Without a newline, find gives npos and the whole content is taken. A UUID with its newline
    // is 37 bytes, within the 64 that are read.
    metadata.vmId = vmIdOfProductUuid(content.substr(0, content.find('\n')));
    if (!metadata.vmId.empty() && debugOn(debugLog)) {
        debugLog->logf(util::Log::LOG_DEBUG,
                       "Azure metadata api not available. Azure detected using dhcp configuration. VM id: %s is "
                       "available.",
                       metadata.vmId.c_str());
    }
    return metadata;
}

AzureMetadata getAzureMetadataFromEnvironment() {
    AzureMetadata metadata;
    metadata.vmId = getProperty("AZURE_INSTANCEID");
    metadata.rolename = getProperty("AZURE_ROLENAME");
    metadata.deployment = getProperty("AZURE_DEPLOYMENT");
    metadata.subscriptionId = getProperty("AZURE_SUBSCRIPTION");
    return metadata;
}

std::string getAzureComputeProperty(RestAPI& api, const std::string& property, const std::string& baseUrl) {
    // property brings its own trailing slash: "vmId/" gives "compute/vmId/?api-version=...".
    const std::string url = baseUrl + "/metadata/instance/compute/" + property + "?api-version=2017-08-01&format=text";
    // The handler throws at the first failed check, so a body is returned only for status 200 with
    // a matching type; "text/plain; charset=utf-8" matches too, as containment is enough.
    return api.getBody("Metadata:true", url, "text/plain", [&property](const RestResult& result) {
        KESTROVA_THROW(util::http::HttpException, "Azure metadata API: " + property +
                                                      ": HTTP Result: " + std::to_string(result.statusCode) +
                                                      " Content-Type: " + result.contentType + "\n" + result.body);
    });
}

AzureMetadata getAzureMetadata(const util::DebugLog* debugLog, const std::string& baseUrl) {
    RestAPIHttpRequest api(debugLog);
    AzureMetadata metadata;
    try {
        // Read first because detectAzure needs only vmId from the service. If the subscriptionId
        // request then throws, vmId is kept and the three other fields stay empty.
        metadata.vmId = getAzureComputeProperty(api, "vmId/", baseUrl);
        metadata.subscriptionId = getAzureComputeProperty(api, "subscriptionId/", baseUrl);
        metadata.rolename = getProperty("AZURE_ROLENAME");
        metadata.deployment = getProperty("AZURE_DEPLOYMENT");
    } catch (const std::exception& e) {
        if (debugOn(debugLog)) {
            debugLog->logf(util::Log::LOG_DEBUG, "Unable to get Azure metadata. Error: %s",
                           util::getExceptionText(e).c_str());
        }
    }
    return metadata;
}

CLOUD_DATA detectAzure(const util::DebugLog* debugLog, const AzureSources& sources) {
    CLOUD_DATA result;
    bool proven = false;
    for (const char* directory : LEASE_DIRECTORIES) {
        if (scanLeaseDirectory(sources.root + directory, debugLog)) {
            proven = true;
            break;
        }
    }
    if (!proven && paas::azure::isAppService()) {
        if (debugOn(debugLog)) debugLog->logf(util::Log::LOG_DEBUG, "Azure detected: isAzureWebsites");
        proven = true;
    }
    AzureMetadata metadata;
    // Proof alone is enough for a detection, even if no VM id turns up below; without proof, an
    // empty vmId means no Azure.
    if (proven) {
        metadata = getAzureMetadataFromEnvironment();
        if (metadata.vmId.empty()) metadata = getVmIdFromProductUuid(debugLog, sources.root);
    } else {
        metadata = getAzureMetadata(debugLog, sources.baseUrl);
        if (metadata.vmId.empty()) return result;
    }
    if (debugOn(debugLog)) {
        debugLog->logf(util::Log::LOG_DEBUG, "Azure detection: meta-data: %s", metadata.toString().c_str());
    }
    result.cloudType = CLOUD_TYPE_AZURE;
    result.azure = std::move(metadata);
    return result;
}

}  // namespace azure
}  // namespace cloud
}  // namespace virtualization
