#include "agent/config/structured/detail/JsonNode.h"

#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "JSONValue.h"
#include "agent/config/ConfigException.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

namespace {

// The text of a string value; empty for every other kind.
const std::string& stringOf(const JSONValue* json) {
    static const std::string empty;
    return json != nullptr && json->isString() ? json->asString() : empty;
}

}  // namespace

JsonNode::JsonNode(const JSONValue* json, std::shared_ptr<const JsonHolder> holder)
    : json(json), holder(std::move(holder)) {}

bool JsonNode::isComposite() const { return json != nullptr && (json->isArray() || json->isObject()); }

bool JsonNode::isScalar() const { return json != nullptr && (json->isString() || json->isBool() || json->isNumber()); }

std::string JsonNode::getValueString() const { return stringOf(json); }

apr_int64_t JsonNode::getValueNumber() const {
    if (json != nullptr && json->isNumber()) return json->asInteger();
    return std::atoll(stringOf(json).c_str());
}

bool JsonNode::getValueBool() const {
    if (json != nullptr && json->isBool()) return json->asBool();
    return stringOf(json) == "true";
}

bool JsonNode::hasChild(const std::string& name) const {
    if (json == nullptr) return false;
    if (json->isObject()) return json->asObject().count(name) != 0;
    if (json->isArray()) {
        int index = std::atoi(name.c_str());
        return index >= 0 && static_cast<size_t>(index) < json->asArray().size();
    }
    return false;
}

ConfigNodePtr JsonNode::getChild(const std::string& name) const {
    if (json != nullptr && json->isObject()) {
        auto found = json->asObject().find(name);
        if (found == json->asObject().end()) throw std::out_of_range("child does not exist");
        return std::make_shared<JsonNode>(found->second, holder);
    }
    if (json != nullptr && json->isArray()) {
        int index = std::atoi(name.c_str());
        if (index < 0 || static_cast<size_t>(index) >= json->asArray().size()) {
            throw std::out_of_range("array index out of range");
        }
        return std::make_shared<JsonNode>(json->asArray()[static_cast<size_t>(index)], holder);
    }
    KESTROVA_THROW_CONFIG("no such child");
}

size_t JsonNode::getChildCount() const {
    if (json == nullptr) return 0;
    if (json->isObject()) return json->asObject().size();
    if (json->isArray()) return json->asArray().size();
    return 0;
}

std::string JsonNode::getChildName(size_t index) const {
    if (json != nullptr && json->isObject()) {
        const JSONObject& members = json->asObject();
        if (index >= members.size()) throw std::out_of_range("child index out of range");
        return std::next(members.begin(), static_cast<long>(index))->first;
    }
    if (json != nullptr && json->isArray()) return std::to_string(index);
    KESTROVA_THROW_CONFIG("no such child");
}

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
