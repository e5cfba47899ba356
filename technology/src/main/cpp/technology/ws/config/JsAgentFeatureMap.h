// The browser agent files of one version by feature name, minified and debug
// builds apart, and those of every version. Plain values owned by the
// configuration; any thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "technology/ws/config/JsAgentVariant.h"

namespace technology {
namespace ws {
namespace config {

struct JsAgentFeatureMap {
    std::map<std::string, JsAgentVariant> mini;
    std::map<std::string, JsAgentVariant> debug;
};

// By JS agent version.
using MultiJsAgentFeatureMap = std::map<std::int64_t, JsAgentFeatureMap>;

}  // namespace config
}  // namespace ws
}  // namespace technology
