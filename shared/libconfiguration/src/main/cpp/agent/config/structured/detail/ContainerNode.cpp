/*
 * Holds named children twice: a map answers look-ups by name, and a list of names gives each child
 * an index in order of insertion. addChild is what keeps the two in step.
 */
#include "agent/config/structured/detail/ContainerNode.h"

#include <stdexcept>

#include "agent/config/ConfigException.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

std::string ContainerNode::getValueString() const { KESTROVA_THROW_CONFIG("no such value"); }

apr_int64_t ContainerNode::getValueNumber() const { KESTROVA_THROW_CONFIG("no such value"); }

bool ContainerNode::getValueBool() const { KESTROVA_THROW_CONFIG("no such value"); }

bool ContainerNode::hasChild(const std::string& name) const { return children_.count(name) != 0; }

ConfigNodePtr ContainerNode::getChild(const std::string& name) const {
    auto found = children_.find(name);
    // tryFind and ensurePath ask hasChild first and so do not get here.
    if (found == children_.end()) throw std::out_of_range("child does not exist");
    return found->second;
}

std::string ContainerNode::getChildName(size_t index) const { return names_.at(index); }

bool ContainerNode::addChild(const std::string& name, const ConfigNodePtr& child) {
    // The name is listed only after the map took the child: adding a, b and a again leaves two
    // names, a and b.
    if (!children_.emplace(name, child).second) return false;
    names_.push_back(name);
    return true;
}

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
