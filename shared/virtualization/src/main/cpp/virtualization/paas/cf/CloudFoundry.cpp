/*
 * Reads the Cloud Foundry description of the running application from two JSON environment
 * variables. getMemoryLimit, getCloudFoundryData and getLabelsAndAnnotations fetch a variable and
 * pass its text to the readers in detail, which therefore also work without the environment.
 * Failure is handled in two ways: memory limit and application name fall back to 0 or empty text,
 * while the data, id and label functions throw. calcCloudFoundryAppInstance combines the data with
 * an application name from its caller into three chained hashes.
 */
#include "virtualization/paas/cf/CloudFoundry.h"

#include <cstring>
#include <memory>

#include "JSONValue.h"
#include "util/BaseException.h"
#include "util/Environment.h"
#include "util/HashBytes.h"
#include "util/ThrowWithLocation.h"
#include "virtualization/paas/JsonException.h"

namespace virtualization {
namespace paas {
namespace cf {

namespace {

const char VCAP_APPLICATION[] = "VCAP_APPLICATION";
const char VCAP_SERVICES[] = "VCAP_SERVICES";
const char USER_PROVIDED[] = "user-provided";
const char LABEL_PREFIX[] = "tag:";
const char ANNOTATION_PREFIX[] = "meta-data:";

// The parsed text when it is a JSON object, else null.
std::unique_ptr<JSONValue> parseObject(const char* text) {
    // Unset, unparsable and non-object text all end as null, so a caller that needs to tell them
    // apart must test the pointer itself first.
    if (text == nullptr) return nullptr;
    std::unique_ptr<JSONValue> root(JSON::parse(text));
    if (!root || !root->isObject()) return nullptr;
    return root;
}

std::optional<std::string> optionalText(const JSONValue& object, const char* name) {
    const JSONValue* member = object.child(name);
    // Absent and JSON null are treated alike, which lets calcCloudFoundryAppInstance test one
    // condition for a missing id.
    if (member == nullptr || member->isNull()) return std::nullopt;
    return member->asString();
}

uint64_t hashText(const std::string& text, uint64_t seed) { return util::hashBytes(text.data(), text.size(), seed); }

bool startsWith(const std::string& text, const char* prefix, std::size_t length) {
    // compare clips the range to the text's end, so a text shorter than the prefix is simply
    // unequal and needs no length check.
    return text.compare(0, length, prefix) == 0;
}

// Sorts credentials by name prefix and strips it: "tag:stage" sets labels["stage"],
// "meta-data:owner" sets annotations["owner"], and other names, such as a password's, are passed
// over. An entry already in the map under the same key is overwritten.
void addFromCredentials(const JSONValue& credentials, KeyValuePairs& labels, KeyValuePairs& annotations) {
    static const std::size_t labelLength = std::strlen(LABEL_PREFIX);
    static const std::size_t annotationLength = std::strlen(ANNOTATION_PREFIX);
    for (const auto& member : credentials.asObject()) {
        const std::string& name = member.first;
        if (startsWith(name, LABEL_PREFIX, labelLength)) {
            labels[name.substr(labelLength)] = member.second->asString();
        } else if (startsWith(name, ANNOTATION_PREFIX, annotationLength)) {
            annotations[name.substr(annotationLength)] = member.second->asString();
        }
    }
}

void addLabelsAndAnnotationsFromService(const JSONValue& services, bool userProvided, KeyValuePairs& labels,
                                        KeyValuePairs& annotations) {
    if (!services.isArray()) KESTROVA_THROW(JsonException, "Array expected");
    for (const JSONValue* service : services.asArray()) {
        if (!service->isObject()) KESTROVA_THROW(JsonException, "Object expected (Array item)");
        // The user-provided group can hold services of any kind, so each one must show by its name
        // that it is the agent's. With the names "corvaline-a", "db", "corvaline-b" only the first
        // one contributes. In the agent's own group the names are not looked at.
        if (userProvided) {
            const JSONValue* name = service->child("name");
            if (name == nullptr || !name->isString()) KESTROVA_THROW(JsonException, "Excpected 'name' as String");
            // The agent's user-provided services come first; the scan ends at another one.
            if (name->asString().find(AGENT_SERVICE_WORD) == std::string::npos) return;
        }
        const JSONValue* credentials = service->child("credentials");
        if (credentials == nullptr || !credentials->isObject()) {
            KESTROVA_THROW(JsonException, "Object expected (credentials)");
        }
        addFromCredentials(*credentials, labels, annotations);
    }
}

}  // namespace

namespace detail {

// Each step that finds nothing usable returns 0, so bad JSON never becomes an exception here.
uint64_t memoryLimitOf(const char* vcapApplication) {
    const std::unique_ptr<JSONValue> root = parseObject(vcapApplication);
    if (!root) return 0;
    const JSONValue* limits = root->child("limits");
    if (limits == nullptr || limits->isNull()) return 0;
    const JSONValue* memory = limits->child("mem");
    // The sign is tested before the cast below; without that, -1 would turn into a huge unsigned
    // limit.
    if (memory == nullptr || !memory->isNumber() || memory->asInteger() < 0) return 0;
    return static_cast<uint64_t>(memory->asInteger());
}

CloudFoundryData cloudFoundryDataOf(const char* vcapApplication) {
    // Tested apart from the parse because parseObject returns null for an unset variable too, and
    // the two cases carry different messages.
    if (vcapApplication == nullptr) KESTROVA_THROW(util::BaseException, "Could not read VCAP_APPLICATION");
    const std::unique_ptr<JSONValue> root = parseObject(vcapApplication);
    if (!root) KESTROVA_THROW(util::BaseException, "Could not parse VCAP_APPLICATION");
    CloudFoundryData data;
    data.verbatimSpaceId = optionalText(*root, "space_id");
    data.verbatimAppId = optionalText(*root, "application_id");
    data.spaceName = optionalText(*root, "space_name");
    data.appName = optionalText(*root, "application_name");
    data.instanceIndex = optionalText(*root, "instance_index");
    return data;
}

void labelsAndAnnotationsOf(const std::string& vcapServices, KeyValuePairs& labels, KeyValuePairs& annotations) {
    const std::unique_ptr<JSONValue> root = parseObject(vcapServices.c_str());
    if (!root) KESTROVA_THROW(JsonException, "Could not Parse VCAP_SERVICES json string");
    for (const auto& group : root->asObject()) {
        // A group counts as the agent's only when its key equals the word exactly; user-provided
        // services merely have to contain it in their name. Groups with other keys are skipped
        // without any check of their shape.
        const bool agentService = group.first == AGENT_SERVICE_WORD;
        const bool userProvided = group.first == USER_PROVIDED;
        if (agentService || userProvided) {
            addLabelsAndAnnotationsFromService(*group.second, userProvided, labels, annotations);
        }
    }
}

}  // namespace detail

bool isCloudFoundry() { return util::environment::getenv(VCAP_APPLICATION) != nullptr; }

uint64_t getMemoryLimit(const util::DebugLog*) {
    return detail::memoryLimitOf(util::environment::getenv(VCAP_APPLICATION));
}

std::string getApplicationName(const util::DebugLog*) {
    const std::unique_ptr<JSONValue> root = parseObject(util::environment::getenv(VCAP_APPLICATION));
    if (!root) return std::string();
    // Uses the same member as CloudFoundryData::appName, but a missing or null one becomes empty
    // text here.
    return optionalText(*root, "application_name").value_or(std::string());
}

CloudFoundryData getCloudFoundryData(const util::DebugLog*) {
    return detail::cloudFoundryDataOf(util::environment::getenv(VCAP_APPLICATION));
}

// Checks its three required inputs before building anything. Space name, application name and
// instance index may lack a value and are copied as they are.
CloudFoundryAppInstance calcCloudFoundryAppInstance(const char* applicationName, const CloudFoundryData& data) {
    if (!data.verbatimSpaceId) KESTROVA_THROW(util::BaseException, "cf::makeIds verbatimSpaceId is required");
    if (!data.verbatimAppId) KESTROVA_THROW(util::BaseException, "cf::makeIds verbatimAppId is required");
    if (applicationName == nullptr) KESTROVA_THROW(util::BaseException, "cf::makeIds applicationName is required");
    CloudFoundryAppInstance instance;
    instance.spaceName = data.spaceName;
    instance.appName = data.appName;
    instance.verbatimSpaceId = data.verbatimSpaceId;
    instance.verbatimAppId = data.verbatimAppId;
    instance.instanceIndex = data.instanceIndex;
    // Must be computed before appId, which takes it as its seed; the same application name in
    // another space thus gets a different hash chain.
    instance.spaceId = hashText(*data.verbatimSpaceId, util::kHashBytesSeed);
    // Hashes the applicationName argument, not data.appName, so the id and the appName stored in
    // the instance can come from different texts.
    instance.appId = util::hashBytes(applicationName, std::strlen(applicationName), instance.spaceId);
    // The instance index is hashed first and its hash seeds that of the application id, so
    // instances of one application are told apart by their index.
    instance.appInstanceId =
        hashText(*data.verbatimAppId, hashText(data.instanceIndex.value_or(std::string()), util::kHashBytesSeed));
    return instance;
}

void getLabelsAndAnnotations(KeyValuePairs& labels, KeyValuePairs& annotations) {
    const std::optional<std::string> services = util::environment::get(VCAP_SERVICES);
    if (!services) return;
    detail::labelsAndAnnotationsOf(*services, labels, annotations);
}

}  // namespace cf
}  // namespace paas
}  // namespace virtualization
