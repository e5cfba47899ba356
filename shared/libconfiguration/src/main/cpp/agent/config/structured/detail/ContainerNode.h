// A configuration node with named children, built in memory. Filled by one
// thread (the hive's updating thread) and read-only once its tree is published.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/config/structured/ConfigNode.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

class ContainerNode : public ConfigNode {
public:
    // Nothing in the system asks these; a container answers like a value node.
    bool isComposite() const override { return false; }
    bool isScalar() const override { return true; }
    std::string getValueString() const override;
    apr_int64_t getValueNumber() const override;
    bool getValueBool() const override;
    bool hasChild(const std::string& name) const override;
    ConfigNodePtr getChild(const std::string& name) const override;
    size_t getChildCount() const override { return names_.size(); }
    std::string getChildName(size_t index) const override;

    // Adds the child unless the name is taken; returns whether it was added.
    [[nodiscard]] bool addChild(const std::string& name, const ConfigNodePtr& child);

private:
    std::map<std::string, ConfigNodePtr> children_;
    std::vector<std::string> names_;  // insertion order
};

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
