#include "agent/config/structured/detail/JsonNode.h"

#include <cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "agent/config/ConfigException.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

namespace {

// Objects present their members ordered by name; a repeated name counts once (its first member).
std::set<std::string> memberNames(const cJSON* object) {
    std::set<std::string> names;
    for (const cJSON* member = object->child; member != nullptr; member = member->next) {
        if (member->string != nullptr) names.insert(member->string);
    }
    return names;
}

const char* stringOf(const cJSON* json) {
    return json != nullptr && cJSON_IsString(json) && json->valuestring != nullptr ? json->valuestring : "";
}

apr_int64_t integerOf(double value) {
    if (std::isnan(value)) return 0;
    // Truncated toward zero; values beyond the 64-bit range saturate.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<apr_int64_t>(value);
}

}  // namespace

JsonNode::JsonNode(const cJSON* json, std::shared_ptr<const JsonHolder> holder)
    : json(json), holder(std::move(holder)) {}

bool JsonNode::isComposite() const { return json != nullptr && (cJSON_IsArray(json) || cJSON_IsObject(json)); }

bool JsonNode::isScalar() const {
    return json != nullptr && (cJSON_IsString(json) || cJSON_IsBool(json) || cJSON_IsNumber(json));
}

std::string JsonNode::getValueString() const { return stringOf(json); }

apr_int64_t JsonNode::getValueNumber() const {
    if (json != nullptr && cJSON_IsNumber(json)) return integerOf(json->valuedouble);
    return std::atoll(stringOf(json));
}

bool JsonNode::getValueBool() const {
    if (json != nullptr && cJSON_IsBool(json)) return cJSON_IsTrue(json);
    return std::strcmp(stringOf(json), "true") == 0;
}

bool JsonNode::hasChild(const std::string& name) const {
    if (json == nullptr) return false;
    if (cJSON_IsObject(json)) return cJSON_GetObjectItemCaseSensitive(json, name.c_str()) != nullptr;
    if (cJSON_IsArray(json)) {
        int index = std::atoi(name.c_str());
        return index >= 0 && index < cJSON_GetArraySize(json);
    }
    return false;
}

ConfigNodePtr JsonNode::getChild(const std::string& name) const {
    if (json != nullptr && cJSON_IsObject(json)) {
        const cJSON* member = cJSON_GetObjectItemCaseSensitive(json, name.c_str());
        if (member == nullptr) throw std::out_of_range("child does not exist");
        return std::make_shared<JsonNode>(member, holder);
    }
    if (json != nullptr && cJSON_IsArray(json)) {
        int index = std::atoi(name.c_str());
        if (index < 0 || index >= cJSON_GetArraySize(json)) throw std::out_of_range("array index out of range");
        return std::make_shared<JsonNode>(cJSON_GetArrayItem(json, index), holder);
    }
    KESTROVA_THROW_CONFIG("no such child");
}

size_t JsonNode::getChildCount() const {
    if (json == nullptr) return 0;
    if (cJSON_IsObject(json)) return memberNames(json).size();
    if (cJSON_IsArray(json)) return static_cast<size_t>(cJSON_GetArraySize(json));
    return 0;
}

std::string JsonNode::getChildName(size_t index) const {
    if (json != nullptr && cJSON_IsObject(json)) {
        std::set<std::string> names = memberNames(json);
        if (index >= names.size()) throw std::out_of_range("child index out of range");
        auto position = names.begin();
        std::advance(position, static_cast<long>(index));
        return *position;
    }
    if (json != nullptr && cJSON_IsArray(json)) return std::to_string(index);
    KESTROVA_THROW_CONFIG("no such child");
}

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
