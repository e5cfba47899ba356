// A node of a configuration tree: a container of named children, a typed value
// or a view into a parsed JSON document. Nodes are shared, never copied, and
// not changed once their tree is handed to readers, so any thread may read them.
#pragma once

#include <apr.h>

#include <cstddef>
#include <memory>
#include <string>

namespace agent {
namespace config {
namespace structured {

class ConfigNode;
class ConfigPath;

// A null pointer stands for a missing node.
typedef std::shared_ptr<ConfigNode> ConfigNodePtr;

class ConfigNode {
public:
    virtual ~ConfigNode() = default;
    virtual bool isComposite() const = 0;
    virtual bool isScalar() const = 0;
    virtual std::string getValueString() const = 0;
    virtual apr_int64_t getValueNumber() const = 0;
    virtual bool getValueBool() const = 0;
    virtual bool hasChild(const std::string& name) const = 0;
    virtual ConfigNodePtr getChild(const std::string& name) const = 0;
    virtual size_t getChildCount() const = 0;
    // Requires: index below getChildCount().
    virtual std::string getChildName(size_t index) const = 0;

    // The node at the path; ConfigException "Config path not found: <path>" when none.
    static ConfigNodePtr find(const ConfigNodePtr& root, const ConfigPath& path);
    // Adds child under name; an existing child of that name stays (first wins).
    // Requires: parent is a container (else ConfigException "Config node not found: <name>").
    static void insert(const ConfigNodePtr& parent, const std::string& name, const ConfigNodePtr& child);
};

// True, with out set, when the path leads to a node; the root path yields the root itself.
[[nodiscard]] bool tryFind(const ConfigNodePtr& root, const ConfigPath& path, ConfigNodePtr& out);
// The node at the path, with containers created where children are missing.
ConfigNodePtr ensurePath(const ConfigNodePtr& root, const ConfigPath& path);
// Inserts node as the child at path (creating containers on the way) and returns it.
ConfigNodePtr insertAt(const ConfigNodePtr& root, const ConfigPath& path, const ConfigNodePtr& node);
ConfigNodePtr insertNumber(const ConfigNodePtr& root, const ConfigPath& path, apr_int64_t value);
ConfigNodePtr insertBool(const ConfigNodePtr& root, const ConfigPath& path, bool value);
ConfigNodePtr insertString(const ConfigNodePtr& root, const ConfigPath& path, const std::string& value);

ConfigNodePtr makeContainerNode();
ConfigNodePtr makeValueNode(const std::string& value);
ConfigNodePtr makeValueNode(const char* value);
ConfigNodePtr makeValueNode(apr_int64_t value);
ConfigNodePtr makeValueNode(bool value);
// A node over the parsed document; a text that does not parse gives a node without children.
ConfigNodePtr makeJsonNode(const std::string& jsonText);

}  // namespace structured
}  // namespace config
}  // namespace agent
