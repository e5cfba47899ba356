/*
 * Handles child lookups on a node that has no children: both raise the configuration error,
 * whatever name or index is given.
 */
#include "agent/config/structured/detail/ValueNode.h"

#include "agent/config/ConfigException.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

ConfigNodePtr ValueNode::getChild(const std::string&) const { KESTROVA_THROW_CONFIG("no such child"); }

std::string ValueNode::getChildName(size_t) const { KESTROVA_THROW_CONFIG("no such child"); }

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
