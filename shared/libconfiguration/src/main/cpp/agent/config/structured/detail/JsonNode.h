// A configuration node that views one value of a parsed JSON document. Object
// members are listed in name order, array elements are named by their index.
// Immutable, so any thread may read it.
#pragma once

#include <memory>

#include "agent/config/structured/ConfigNode.h"
#include "agent/config/structured/detail/JsonHolder.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

class JsonNode : public ConfigNode {
public:
    // json may be null (the root of a text that did not parse).
    JsonNode(const JSONValue* json, std::shared_ptr<const JsonHolder> holder);

    bool isComposite() const override;
    bool isScalar() const override;
    std::string getValueString() const override;
    apr_int64_t getValueNumber() const override;
    bool getValueBool() const override;
    bool hasChild(const std::string& name) const override;
    ConfigNodePtr getChild(const std::string& name) const override;
    size_t getChildCount() const override;
    std::string getChildName(size_t index) const override;

private:
    const JSONValue* json_;
    std::shared_ptr<const JsonHolder> holder_;
};

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
