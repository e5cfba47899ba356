// A part of the agent that picks the values it needs from a hive's document.
// Called by the hive on its updating thread with the hive's lock held.
#pragma once

#include <string>

#include "agent/config/structured/ConfigNodeReference.h"

namespace agent {
namespace config {
namespace structured {

class ConfigMapper;

class ConfigProvider {
public:
    virtual ~ConfigProvider() = default;
    virtual void mapConfig(ConfigMapper& mapper, const ConfigNodeReference& source) = 0;
    // Used only in log lines.
    virtual std::string getName() const = 0;
};

}  // namespace structured
}  // namespace config
}  // namespace agent
