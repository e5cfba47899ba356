// A part of the agent told when a hive has published a new configuration.
// Called by the hive on its updating thread with the hive's lock held.
#pragma once

#include <string>

#include "agent/config/structured/ConfigNodeReference.h"

namespace agent {
namespace config {
namespace structured {

class ConfigListener {
public:
    virtual ~ConfigListener() = default;
    virtual void configChanged(const ConfigNodeReference& configuration) = 0;
    // Used only in log lines.
    virtual std::string getName() const = 0;
};

}  // namespace structured
}  // namespace config
}  // namespace agent
