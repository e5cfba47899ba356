// The browser agent pieces that the monitoring server sent for the versions in
// use: per version a map of normal and a map of debug pieces, each from a
// piece name ("" the core, one character a module) to its text. Part of the
// webserver configuration: built once with it, then read-only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace agent {
class JSAgentPieceSource;
}

namespace technology {
namespace ws {
namespace config {

struct JsAgentVariant {
    static constexpr std::int32_t GZIP = 1;
    static constexpr std::int32_t PLAIN = 2;

    std::int32_t kind = PLAIN;
    std::string data;

    // The plain text: GZIP data decompressed, PLAIN data copied, any other
    // kind (or gzip data that does not decompress) empty.
    std::string getContent() const;
};

using JsAgentPieceMap = std::map<std::string, JsAgentVariant>;
// Normal pieces first, debug pieces second.
using JsAgentPieceMaps = std::pair<JsAgentPieceMap, JsAgentPieceMap>;
using MultiJsAgentFeatureMap = std::map<std::int64_t, JsAgentPieceMaps>;

// Copies every piece of the source (core and modules, both variants; empty
// texts left out) into the entry of `version`, replacing what it held.
void addJsAgentPieces(MultiJsAgentFeatureMap& map, std::int64_t version, const agent::JSAgentPieceSource& source);

// Adds the pieces of every readable "jsagent-<version>.zip" in the directory
// (the archives the configuration store saved); unreadable archives and other
// files are skipped, a missing directory adds nothing.
void loadJsAgentArchives(MultiJsAgentFeatureMap& map, const std::string& directory);

}  // namespace config
}  // namespace ws
}  // namespace technology
