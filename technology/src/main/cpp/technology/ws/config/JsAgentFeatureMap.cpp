#include "technology/ws/config/JsAgentFeatureMap.h"

#include <vector>

#include "Gzip.h"
#include "agent/JSAgentPieceSource.h"

namespace technology {
namespace ws {
namespace config {

std::string JsAgentVariant::getContent() const {
    if (kind == PLAIN) return plain;
    if (kind != GZIPPED) return std::string();
    try {
        return Gzip::decompress(std::vector<char>(gzipped.begin(), gzipped.end()), Gzip::GZIP);
    } catch (const std::exception&) {
        // A piece that does not decompress is a piece the agent lacks.
        return std::string();
    }
}

void addJsAgentPieces(MultiJsAgentFeatureMap& map, std::int64_t version, const agent::JSAgentPieceSource& source) {
    JsAgentFeatureMap& maps = map[version];
    maps = JsAgentFeatureMap();
    for (int debug = 0; debug < 2; ++debug) {
        JsAgentPieceMap& pieces = debug != 0 ? maps.debug : maps.mini;
        auto add = [&pieces](const std::string& name, const std::string& text) {
            if (!text.empty()) pieces[name] = JsAgentVariant::plainText(text);
        };
        add(std::string(), source.getCore(debug != 0));
        for (char id : source.getModuleIds()) add(std::string(1, id), source.getModule(id, debug != 0));
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
