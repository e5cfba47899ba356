// What a provider writes the new configuration through while the hive maps a
// document. Valid only within ConfigProvider::mapConfig, on the updating thread.
#pragma once

#include <apr.h>

#include <string>

#include "agent/config/structured/ConfigNode.h"
#include "agent/config/structured/ConfigNodeReference.h"

namespace agent {
namespace config {
namespace structured {

class ConfigMapper {
public:
    virtual ~ConfigMapper() = default;
    virtual void setRaw(const std::string& path, const ConfigNodePtr& node) = 0;
    virtual void setComplex(const std::string& path, const ConfigNodeReference& reference) = 0;
    // Each writes the source's value (or the default) at the target path and returns it.
    virtual apr_int64_t mapNumberWithDefault(const std::string& targetPath, const std::string& sourcePath,
                                             apr_int64_t defaultValue) = 0;
    virtual bool mapBoolWithDefault(const std::string& targetPath, const std::string& sourcePath,
                                    bool defaultValue) = 0;
    virtual std::string mapStringWithDefault(const std::string& targetPath, const std::string& sourcePath,
                                             const std::string& defaultValue) = 0;
};

}  // namespace structured
}  // namespace config
}  // namespace agent
