// The browser agent pieces that the monitoring server sent for the versions in
// use: per version a map of minified and a map of debug pieces, each from a
// piece name ("" the core, one character a module) to its file. Plain values
// owned by the webserver configuration: built once with it, then read-only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "technology/ws/config/JsAgentVariant.h"

namespace agent {
class JSAgentPieceSource;
}

namespace technology {
namespace ws {
namespace config {

using JsAgentPieceMap = std::map<std::string, JsAgentVariant>;

struct JsAgentFeatureMap {
    JsAgentPieceMap mini;
    JsAgentPieceMap debug;
};

// By JS agent version.
using MultiJsAgentFeatureMap = std::map<std::int64_t, JsAgentFeatureMap>;

// Copies every piece of the source (core and modules, both variants; empty
// texts left out) into the entry of `version`, replacing what it held.
void addJsAgentPieces(MultiJsAgentFeatureMap& map, std::int64_t version, const agent::JSAgentPieceSource& source);

}  // namespace config
}  // namespace ws
}  // namespace technology
