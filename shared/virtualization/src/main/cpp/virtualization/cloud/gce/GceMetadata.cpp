/*
 * Reads the Google Compute Engine metadata server into a record and decides from it whether the
 * machine runs there. Requests go through callRestAPI, and listing adds the step of turning a
 * directory page into names that can be appended to a path. readGceMetadata gathers the whole
 * record or returns an empty one, and detectGce relies on that when it takes a non-empty id as
 * proof. getInstanceMetadata is a separate, shorter way that reads only tags and attributes and
 * lets most failures reach its caller.
 */
#include "virtualization/cloud/gce/GceMetadata.h"

#include <exception>
#include <memory>

#include "JSONValue.h"
#include "util/BaseException.h"
#include "util/DebugLog.h"
#include "util/ExceptionText.h"
#include "util/ThrowWithLocation.h"
#include "util/http/HttpException.h"
#include "virtualization/MetadataText.h"
#include "virtualization/RestAPIHttpRequest.h"
#include "virtualization/cloud/CloudData.h"

namespace virtualization {
namespace cloud {
namespace gce {

namespace {

// The content type expected of every request except the one for the tags, which expects JSON.
constexpr const char* ITEM_TYPE = "application/text";

bool debugOn(const util::DebugLog* debugLog) {
    return debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG);
}

std::string callRestAPI(RestAPI& api, const std::string& baseUrl, const std::string& path,
                        const std::string& expectedContentType = ITEM_TYPE) {
    // The metadata server refuses requests that lack this header, so it is sent with each one.
    return api.getBody("Metadata-Flavor: Google", baseUrl + "/computeMetadata/v1/" + path, expectedContentType,
                       [&path](const RestResult& result) {
                           KESTROVA_THROW(util::http::HttpException,
                                          "GCE metadata API: " + path +
                                              ": HTTP Result: " + std::to_string(result.statusCode) +
                                              " Content-Type: " + result.contentType + "\n" + result.body);
                       });
}

// Machine type and zone arrive as resource paths: "projects/1/zones/us-east1-b" becomes
// "us-east1-b". Text without a slash is returned whole.
std::string lastPathComponent(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The lines of a listing that may go into a URL; the others are skipped.
std::vector<std::string> listing(RestAPI& api, const std::string& baseUrl, const std::string& path,
                                 const util::DebugLog* debugLog) {
    std::vector<std::string> names;
    for (std::string& line : splitListingLines(callRestAPI(api, baseUrl, path))) {
        if (isSafeListingName(line)) {
            names.push_back(std::move(line));
        } else if (debugOn(debugLog)) {
            debugLog->logf(util::Log::LOG_DEBUG, "GCE detection: skipped listing name of %lu bytes in %s", line.size(),
                           path.c_str());
        }
    }
    return names;
}

std::vector<std::string> readAddresses(RestAPI& api, const std::string& baseUrl, const util::DebugLog* debugLog) {
    std::vector<std::string> addresses;
    const std::string interfaces = "instance/network-interfaces/";
    for (const std::string& interface : listing(api, baseUrl, interfaces, debugLog)) {
        // No slash is added after the interface, because the server lists directories with a
        // trailing one: "0/" leads to "instance/network-interfaces/0/forwarded-ips/".
        const std::string forwarded = interfaces + interface + "forwarded-ips/";
        // These requests stand outside the try block below, so a failure here leaves the method
        // and costs the caller the whole record.
        for (const std::string& entry : listing(api, baseUrl, forwarded, debugLog)) {
            addresses.push_back(callRestAPI(api, baseUrl, forwarded + entry));
        }
        // An interface without external access has no access configurations.
        try {
            // Only an HttpException is swallowed, and addresses added before it are kept; the loop
            // then goes on with the next interface.
            const std::string configurations = interfaces + interface + "access-configs/";
            for (const std::string& entry : listing(api, baseUrl, configurations, debugLog)) {
                addresses.push_back(callRestAPI(api, baseUrl, configurations + entry + "external-ip"));
            }
        } catch (const util::http::HttpException&) {
        }
    }
    return addresses;
}

}  // namespace

bool GceMetadata::operator==(const GceMetadata& other) const {
    // A new field of the record must be added here too, or records that differ only in it compare
    // equal.
    return machineType == other.machineType && id == other.id && name == other.name && hostname == other.hostname &&
           zone == other.zone && ipAddresses == other.ipAddresses && tags == other.tags &&
           attributes == other.attributes && projectId == other.projectId && numericProjectId == other.numericProjectId;
}

std::vector<std::string> getTags(RestAPI& api, const std::string& baseUrl) {
    const std::string body = callRestAPI(api, baseUrl, "instance/tags", "application/json");
    // The unique_ptr owns the parsed tree, and the elements visited below belong to it, so it has
    // to outlive the loop.
    const std::unique_ptr<JSONValue> document(JSON::parse(body.c_str()));
    if (!document || !document->isArray()) {
        KESTROVA_THROW(util::BaseException, "Google Metadata API: Could not parse tags result.");
    }
    std::vector<std::string> tags;
    for (const JSONValue* element : document->asArray()) {
        // An element that is not a string becomes an empty tag, which keeps count and positions:
        // ["a", 5] gives "a" and "".
        tags.push_back(element->isString() ? element->asString() : std::string());
    }
    return tags;
}

std::map<std::string, std::string> getAttributes(RestAPI& api, const std::string& baseUrl,
                                                 const util::DebugLog* debugLog) {
    std::map<std::string, std::string> attributes;
    const std::string path = "instance/attributes/";
    // One request per key follows the listing. Keys that listing skipped are absent from the map,
    // and a failing request discards the attributes read so far.
    for (const std::string& key : listing(api, baseUrl, path, debugLog)) {
        attributes[key] = callRestAPI(api, baseUrl, path + key);
    }
    return attributes;
}

GceMetadata readGceMetadata(const util::DebugLog* debugLog, const std::string& baseUrl) {
    RestAPIHttpRequest api(debugLog);
    GceMetadata result;
    try {
        // Filled apart from result, so that an exception halfway drops the partial record and the
        // caller gets an empty one.
        GceMetadata m;
        m.attributes = getAttributes(api, baseUrl, debugLog);
        m.tags = getTags(api, baseUrl);
        m.ipAddresses = readAddresses(api, baseUrl, debugLog);
        m.machineType = lastPathComponent(callRestAPI(api, baseUrl, "instance/machine-type"));
        m.id = callRestAPI(api, baseUrl, "instance/id");
        m.name = callRestAPI(api, baseUrl, "instance/name");
        m.hostname = callRestAPI(api, baseUrl, "instance/hostname");
        m.zone = lastPathComponent(callRestAPI(api, baseUrl, "instance/zone"));
        m.projectId = callRestAPI(api, baseUrl, "project/project-id");
        m.numericProjectId = callRestAPI(api, baseUrl, "project/numeric-project-id");
        // Reached only when every request above has succeeded.
        result = std::move(m);
    } catch (const std::exception& e) {
        if (debugOn(debugLog)) {
            debugLog->logf(util::Log::LOG_DEBUG, "Unable to get GCE metadata. Error: %s",
                           util::getExceptionText(e).c_str());
        }
    }
    return result;
}

CLOUD_DATA detectGce(const util::DebugLog* debugLog, util::Log* /*log*/, const std::string& baseUrl) {
    CLOUD_DATA data;
    data.gce = readGceMetadata(debugLog, baseUrl);
    // An empty id stands for a failed reading here; gce is set in both cases.
    data.cloudType = data.gce->id.empty() ? CLOUD_TYPE_UNKNOWN : CLOUD_TYPE_GOOGLE_COMPUTE_ENGINE;
    return data;
}

bool getInstanceMetadata(std::vector<std::string>& tags, std::map<std::string, std::string>& attributes,
                         const std::string& baseUrl) {
    RestAPIHttpRequest api(nullptr);
    try {
        // The tags are assigned before the attributes are requested, so after a failure in between
        // the caller holds new tags and its old attributes.
        tags = getTags(api, baseUrl);
        attributes = getAttributes(api, baseUrl, nullptr);
        return true;
    } catch (const util::http::HostNotFoundException&) {
        return false;
    }
}

}  // namespace gce
}  // namespace cloud
}  // namespace virtualization
