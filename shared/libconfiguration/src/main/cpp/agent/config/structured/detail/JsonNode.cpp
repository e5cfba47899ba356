/*
 * Presents one value of a parsed JSON document as a configuration node. Each accessor first checks
 * the kind of the value and then reads it directly, so nothing is converted or cached in advance.
 * Child nodes are made on demand and share the holder, which keeps the document behind their raw
 * pointers alive. A null value is neither composite nor scalar: it has no children and reads as
 * empty text, 0 and false.
 */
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
    // Static because the function returns a reference, which must still be valid after the call.
    static const std::string empty;
    return json != nullptr && json->isString() ? json->asString() : empty;
}

}  // namespace

JsonNode::JsonNode(const JSONValue* json, std::shared_ptr<const JsonHolder> holder)
    : json_(json), holder_(std::move(holder)) {}

bool JsonNode::isComposite() const { return json_ != nullptr && (json_->isArray() || json_->isObject()); }

bool JsonNode::isScalar() const {
    return json_ != nullptr && (json_->isString() || json_->isBool() || json_->isNumber());
}

std::string JsonNode::getValueString() const { return stringOf(json_); }

// A JSON number is read directly, and a string through its leading digits: "42" and "42 ms" both
// give 42. A boolean, like text without leading digits, gives 0.
apr_int64_t JsonNode::getValueNumber() const {
    if (json_ != nullptr && json_->isNumber()) return json_->asInteger();
    return std::atoll(stringOf(json_).c_str());
}

bool JsonNode::getValueBool() const {
    if (json_ != nullptr && json_->isBool()) return json_->asBool();
    // The comparison is exact, so "TRUE", "1" and the number 1 all read as false.
    return stringOf(json_) == "true";
}

bool JsonNode::hasChild(const std::string& name) const {
    if (json_ == nullptr) return false;
    if (json_->isObject()) return json_->asObject().count(name) != 0;
    if (json_->isArray()) {
        // The name is converted just as in getChild, so the two agree on which elements exist:
        // with three elements, "2" is found and "3" is not.
        int index = std::atoi(name.c_str());
        return index >= 0 && static_cast<size_t>(index) < json_->asArray().size();
    }
    return false;
}

// A name or index missing from an object or array raises std::out_of_range, while a value that can
// have no children raises the configuration error. Each successful call makes a new node, so nodes
// must not be compared by pointer.
ConfigNodePtr JsonNode::getChild(const std::string& name) const {
    if (json_ != nullptr && json_->isObject()) {
        auto found = json_->asObject().find(name);
        if (found == json_->asObject().end()) throw std::out_of_range("child does not exist");
        return std::make_shared<JsonNode>(found->second, holder_);
    }
    if (json_ != nullptr && json_->isArray()) {
        int index = std::atoi(name.c_str());
        if (index < 0 || static_cast<size_t>(index) >= json_->asArray().size()) {
            throw std::out_of_range("array index out of range");
        }
        return std::make_shared<JsonNode>(json_->asArray()[static_cast<size_t>(index)], holder_);
    }
    KESTROVA_THROW_CONFIG("no such child");
}

size_t JsonNode::getChildCount() const {
    if (json_ == nullptr) return 0;
    if (json_->isObject()) return json_->asObject().size();
    if (json_->isArray()) return json_->asArray().size();
    return 0;
}

std::string JsonNode::getChildName(size_t index) const {
    if (json_ != nullptr && json_->isObject()) {
        const JSONObject& members = json_->asObject();
        if (index >= members.size()) throw std::out_of_range("child index out of range");
        return std::next(members.begin(), static_cast<long>(index))->first;
    }
    // This is the text that getChild and hasChild convert back to an index, so index 2 becomes "2"
    // and leads to the third element.
    if (json_ != nullptr && json_->isArray()) return std::to_string(index);
    KESTROVA_THROW_CONFIG("no such child");
}

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
