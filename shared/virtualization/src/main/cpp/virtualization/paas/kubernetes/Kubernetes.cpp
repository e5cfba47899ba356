/*
 * Asks the Kubernetes API server about the pod this process runs in and reads memory limit, labels
 * and annotations from the JSON answer. The two pod readers and the OpenShift test take the same
 * path: getRestAPICredentials collects token, namespace, address and host name, requireCaFile
 * checks the CA, and only then is the request object built with the CA's path. getPods returns the
 * pod's text for memoryLimitMBOfPod or labelsAndAnnotationsOfPod to parse, whereas the OpenShift
 * test looks at the status code alone. Failures travel to the caller as exceptions.
 */
#include "virtualization/paas/kubernetes/Kubernetes.h"

#include <unistd.h>

#include <memory>
#include <sstream>

#include "JSONValue.h"
#include "util/BaseException.h"
#include "util/Environment.h"
#include "util/ThrowWithLocation.h"
#include "util/http/HttpException.h"
#include "virtualization/LocalFile.h"
#include "virtualization/MetadataText.h"
#include "virtualization/RestAPIHttpRequest.h"
#include "virtualization/paas/JsonException.h"
#include "virtualization/paas/MemoryLimit.h"

namespace virtualization {
namespace paas {
namespace kubernetes {

namespace {

constexpr std::size_t HOSTNAME_BUFFER_SIZE = 100;

struct Suffix {
    const char* text;
    uint64_t multiplier;
};
// Tested in this order; exact and case-sensitive.
const Suffix SUFFIXES[] = {
    {"Ki", uint64_t(1) << 10},
    {"Mi", uint64_t(1) << 20},
    {"Gi", uint64_t(1) << 30},
    {"Ti", uint64_t(1) << 40},
    {"Pi", uint64_t(1) << 50},
    {"Ei", uint64_t(1) << 60},
    {"K", 1000ULL},
    {"M", 1000000ULL},
    {"G", 1000000000ULL},
    {"T", 1000000000000ULL},
    {"P", 1000000000000000ULL},
    {"E", 1000000000000000000ULL},
};

std::string serviceAccountFile(const std::string& root, const char* name) {
    return root + SERVICE_ACCOUNT_DIRECTORY + "/" + name;
}

// The first line of a service-account file into value.
void readFirstLine(const std::string& path, std::string& value, const char* noFile, const char* emptyLine) {
    // An unsuccessful read and an empty first line get separate messages, so the error text tells
    // which of the two happened.
    if (!readFirstLineOf(path, MAX_LOCAL_FILE_SIZE, value)) KESTROVA_THROW(util::BaseException, noFile);
    if (value.empty()) KESTROVA_THROW(util::BaseException, emptyLine);
}

// The CA of the service account; without it no request (and no token) goes out.
std::string requireCaFile(const std::string& root) {
    const std::string path = serviceAccountFile(root, "ca.crt");
    std::string content;
    bool notRegular = false;
    // The content is read only to prove that the file is regular, readable and not empty; it is
    // then dropped, since the request object takes the path.
    if (!readRegularFile(path, MAX_LOCAL_FILE_SIZE, content, notRegular) || notRegular || content.empty()) {
        KESTROVA_THROW(util::BaseException, "No CA certificate");
    }
    return path;
}

std::string authorizationHeader(const RestCredentials& credentials) {
    return "Authorization: Bearer " + credentials.token;
}

std::unique_ptr<JSONValue> parsePod(const std::string& pod) {
    std::unique_ptr<JSONValue> root(JSON::parse(pod.c_str()));
    if (!root || !root->isObject()) KESTROVA_THROW(JsonException, "Could not Parse Kubernetes JSON string");
    return root;
}

// Returns a pointer into the parent's tree, so the parsed root must outlive it. The caller's
// message names the member that is missing or is not an object.
const JSONValue* objectMember(const JSONValue& parent, const char* name, const char* message) {
    const JSONValue* member = parent.child(name);
    if (member == nullptr || !member->isObject()) KESTROVA_THROW(JsonException, message);
    return member;
}

void addMembers(const JSONValue& object, KeyValuePairs& to) {
    // An entry the map already holds under the same name is overwritten; other entries stay.
    for (const auto& member : object.asObject()) to[member.first] = member.second->asString();
}

}  // namespace

RestCredentials getRestAPICredentials(const std::string& root) {
    RestCredentials credentials;
    readFirstLine(serviceAccountFile(root, "token"), credentials.token, "No token", "Could not read token file");
    readFirstLine(serviceAccountFile(root, "namespace"), credentials.namespaceName, "No namespace",
                  "Could not read namespace file");
    const char* host = util::environment::getenv("KUBERNETES_SERVICE_HOST");
    const char* port = util::environment::getenv("KUBERNETES_PORT_443_TCP_PORT");
    if (host == nullptr || port == nullptr) KESTROVA_THROW(util::BaseException, "Could not read Environment variables");
    credentials.host = host;
    credentials.port = port;
    char hostname[HOSTNAME_BUFFER_SIZE] = {};
    // One byte less than the buffer is offered, so the zero-filled array keeps a terminator even
    // if the name fills the rest.
    if (gethostname(hostname, sizeof hostname - 1) != 0) KESTROVA_THROW(util::BaseException, "Could not read hostname");
    credentials.hostname = hostname;
    return credentials;
}

namespace detail {

std::string apiBaseUrl(const RestCredentials& credentials) {
    const bool ipv6 = credentials.host.find(':') != std::string::npos && credentials.host.front() != '[';
    return "https://" + (ipv6 ? "[" + credentials.host + "]" : credentials.host) + ":" + credentials.port;
}

std::string getPods(RestAPI& api, const RestCredentials& credentials) {
    // Both become path segments of a request that carries the token.
    if (!isSafeListingName(credentials.namespaceName) || !isSafeListingName(credentials.hostname)) {
        KESTROVA_THROW(util::BaseException, "Namespace or host name not usable in the pod URL");
    }
    const std::string url =
        apiBaseUrl(credentials) + "/api/v1/namespaces/" + credentials.namespaceName + "/pods/" + credentials.hostname;
    RestResult result = api.execute(authorizationHeader(credentials), url);
    // Anything but 200 becomes an exception that carries status and body, so the JSON readers are
    // never given an error page.
    if (result.statusCode != 200) {
        KESTROVA_THROW(util::http::HttpException,
                       "HTTP Error: " + std::to_string(result.statusCode) + "\n" + result.body);
    }
    // The move is spelled out because returning a member of a local object would otherwise copy
    // it.
    return std::move(result.body);
}

bool isOpenShift(RestAPI& api, const RestCredentials& credentials) {
    // Any other status means false without an exception; only failures of the request itself are
    // thrown.
    return api.execute(authorizationHeader(credentials), apiBaseUrl(credentials) + "/oapi/v1").statusCode == 200;
}

// Splits the text into a number and the rest: "512Mi" gives 512 and "Mi", hence 512 * 1048576 =
// 536870912. Plain "134217728" leaves the unit empty and is returned as bytes. Text without a
// leading number also ends there with 0, because the failed read leaves the unit unread.
uint64_t asBytes(const std::string& quantity) {
    std::istringstream in(quantity);
    uint64_t number = 0;
    std::string unit;
    in >> number >> unit;
    if (unit.empty()) return number;
    for (const Suffix& suffix : SUFFIXES) {
        // The whole unit must match, so "K" (1000) and "Ki" (1024) cannot be confused whatever the
        // order of the table.
        if (unit == suffix.text) return saturatingMultiply(number, suffix.multiplier);
    }
    KESTROVA_THROW(util::BaseException, "Could not parse string with units");
}

uint64_t memoryLimitMBOfPod(const std::string& pod) {
    const std::unique_ptr<JSONValue> root = parsePod(pod);
    const JSONValue* spec = objectMember(*root, "spec", "Could not retrieve spec");
    const JSONValue* containers = spec->child("containers");
    if (containers == nullptr || !containers->isArray()) KESTROVA_THROW(JsonException, "Could not retrieve containers");
    uint64_t bytes = 0;
    for (const JSONValue* container : containers->asArray()) {
        const JSONValue* resources = container->child("resources");
        // A container without `resources` is an error, but one without `limits` or `memory` just
        // adds nothing; the sum then covers only the containers that have a limit.
        if (resources == nullptr) KESTROVA_THROW(JsonException, "Could not retrieve resources");
        const JSONValue* limits = resources->child("limits");
        if (limits == nullptr) continue;
        const JSONValue* memory = limits->child("memory");
        if (memory == nullptr) continue;
        bytes = saturatingAdd(bytes, asBytes(memory->asString()));
    }
    // Rounding down happens once, on the sum: two containers of 1572864 bytes give 3145728 and so
    // 3, whereas rounding each one first would give 2.
    return bytes >> 20;
}

void labelsAndAnnotationsOfPod(const std::string& pod, KeyValuePairs& labels, KeyValuePairs& annotations) {
    const std::unique_ptr<JSONValue> root = parsePod(pod);
    const JSONValue* metadata = objectMember(*root, "metadata", "Could not retrieve metadata");
    // Labels are added before annotations are even looked up, so an exception from the next line
    // leaves them in the caller's map.
    addMembers(*objectMember(*metadata, "labels", "Could not retrieve labels"), labels);
    addMembers(*objectMember(*metadata, "annotations", "Could not parse annotations"), annotations);
}

}  // namespace detail

uint64_t getMemoryLimitMB(const std::string& root) {
    const RestCredentials credentials = getRestAPICredentials(root);
    // requireCaFile runs while the argument is evaluated, so if it throws, no request object
    // exists and the token is not sent.
    RestAPIHttpRequest api(nullptr, requireCaFile(root));
    return detail::memoryLimitMBOfPod(detail::getPods(api, credentials));
}

void getLabelsAndAnnotations(KeyValuePairs& labels, KeyValuePairs& annotations, const std::string& root) {
    const RestCredentials credentials = getRestAPICredentials(root);
    RestAPIHttpRequest api(nullptr, requireCaFile(root));
    detail::labelsAndAnnotationsOfPod(detail::getPods(api, credentials), labels, annotations);
}

bool isOpenShift(const std::string& root) {
    const RestCredentials credentials = getRestAPICredentials(root);
    RestAPIHttpRequest api(nullptr, requireCaFile(root));
    return detail::isOpenShift(api, credentials);
}

}  // namespace kubernetes
}  // namespace paas
}  // namespace virtualization
