/*
 * Walks and grows configuration trees along a path, one segment at a time, and creates the node
 * kinds. Reading goes through tryFind, which changes nothing; writing goes through insertAt, which
 * builds the parent containers with ensurePath and then adds the last segment. Only containers
 * accept children, and an existing child is never replaced.
 */
#include "agent/config/structured/ConfigNode.h"

#include "agent/config/ConfigException.h"
#include "agent/config/structured/ConfigPath.h"
#include "agent/config/structured/detail/ContainerNode.h"
#include "agent/config/structured/detail/JsonNode.h"
#include "agent/config/structured/detail/ValueNode.h"

namespace agent {
namespace config {
namespace structured {

ConfigNodePtr ConfigNode::find(const ConfigNodePtr& root, const ConfigPath& path) {
    ConfigNodePtr found;
    if (!tryFind(root, path, found)) {
        KESTROVA_THROW_CONFIG("Config path not found: " + path.getText());
    }
    return found;
}

void ConfigNode::insert(const ConfigNodePtr& parent, const std::string& name, const ConfigNodePtr& child) {
    // The cast also yields null for a null parent, so a missing node and a node of another kind
    // end in the same exception.
    auto* container = dynamic_cast<detail::ContainerNode*>(parent.get());
    if (container == nullptr) {
        KESTROVA_THROW_CONFIG("Config node not found: " + name);
    }
    // First wins: a taken name keeps the child it has.
    static_cast<void>(container->addChild(name, child));
}

// On failure out keeps its old value. A null root is found by the root path, as the loop then
// never runs.
bool tryFind(const ConfigNodePtr& root, const ConfigPath& path, ConfigNodePtr& out) {
    ConfigNodePtr current = root;
    for (const std::string& segment : path.getSegments()) {
        if (!current || !current->hasChild(segment)) return false;
        current = current->getChild(segment);
    }
    out = current;
    return true;
}

// For 'a/b' with only a present, it steps into a and adds an empty container b. An existing child
// is followed whatever its kind, so a plain value in the way makes the next insert throw.
ConfigNodePtr ensurePath(const ConfigNodePtr& root, const ConfigPath& path) {
    ConfigNodePtr current = root;
    for (const std::string& segment : path.getSegments()) {
        if (current && current->hasChild(segment)) {
            current = current->getChild(segment);
        } else {
            ConfigNodePtr container = makeContainerNode();
            ConfigNode::insert(current, segment, container);
            current = container;
        }
    }
    return current;
}

ConfigNodePtr insertAt(const ConfigNodePtr& root, const ConfigPath& path, const ConfigNodePtr& node) {
    // Computed before getLastSegment, so that a root path ends in the 'no parent path' exception
    // and back() is not called on an empty list.
    ConfigPath parentPath = path.getParent();
    ConfigNode::insert(ensurePath(root, parentPath), path.getLastSegment(), node);
    return node;
}

ConfigNodePtr insertNumber(const ConfigNodePtr& root, const ConfigPath& path, apr_int64_t value) {
    return insertAt(root, path, makeValueNode(value));
}

ConfigNodePtr insertBool(const ConfigNodePtr& root, const ConfigPath& path, bool value) {
    return insertAt(root, path, makeValueNode(value));
}

ConfigNodePtr insertString(const ConfigNodePtr& root, const ConfigPath& path, const std::string& value) {
    return insertAt(root, path, makeValueNode(value));
}

ConfigNodePtr makeContainerNode() { return std::make_shared<detail::ContainerNode>(); }

ConfigNodePtr makeValueNode(const std::string& value) { return std::make_shared<detail::ValueNode>(value); }

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and std::string is not. Null becomes an empty string.
ConfigNodePtr makeValueNode(const char* value) {
    return std::make_shared<detail::ValueNode>(std::string(value != nullptr ? value : ""));
}

ConfigNodePtr makeValueNode(apr_int64_t value) { return std::make_shared<detail::ValueNode>(value); }

ConfigNodePtr makeValueNode(bool value) { return std::make_shared<detail::ValueNode>(value); }

ConfigNodePtr makeJsonNode(const std::string& jsonText) {
    // Shared because the node is given the holder along with the root taken from it.
    auto holder = std::make_shared<const detail::JsonHolder>(jsonText);
    return std::make_shared<detail::JsonNode>(holder->getRoot(), holder);
}

}  // namespace structured
}  // namespace config
}  // namespace agent
