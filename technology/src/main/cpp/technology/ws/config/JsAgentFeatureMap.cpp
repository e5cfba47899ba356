#include "technology/ws/config/JsAgentFeatureMap.h"

#include <vector>

#include "Gzip.h"
#include "agent/JSAgentPieceSource.h"
#include "agent/configuration/ZipJSSource.h"
#include "util/DirectoryListing.h"
#include "util/zip/ZipReader.h"

namespace technology {
namespace ws {
namespace config {

std::string JsAgentVariant::getContent() const {
    if (kind == PLAIN) return data;
    if (kind != GZIP) return std::string();
    try {
        return Gzip::decompress(std::vector<char>(data.begin(), data.end()), Gzip::GZIP);
    } catch (const std::exception&) {
        // A piece that does not decompress is a piece the agent lacks.
        return std::string();
    }
}

void addJsAgentPieces(MultiJsAgentFeatureMap& map, std::int64_t version, const agent::JSAgentPieceSource& source) {
    JsAgentPieceMaps& maps = map[version];
    maps = JsAgentPieceMaps();
    for (int debug = 0; debug < 2; ++debug) {
        JsAgentPieceMap& pieces = debug != 0 ? maps.second : maps.first;
        auto add = [&pieces](const std::string& name, const std::string& text) {
            if (!text.empty()) pieces[name] = JsAgentVariant{JsAgentVariant::PLAIN, text};
        };
        add(std::string(), source.getCore(debug != 0));
        for (char id : source.getModuleIds()) add(std::string(1, id), source.getModule(id, debug != 0));
    }
}

namespace {

// Names exactly as the configuration store writes them: a save in progress
// (the name followed by random characters) is no archive.
bool parseArchiveName(const std::string& name, std::int64_t& version) {
    static const std::string prefix = "jsagent-";
    try {
        if (name.compare(0, prefix.size(), prefix) != 0) return false;
        const long long parsed = std::stoll(name.substr(prefix.size()));
        if (name != prefix + std::to_string(parsed) + ".zip") return false;
        version = static_cast<std::int64_t>(parsed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void loadJsAgentArchives(MultiJsAgentFeatureMap& map, const std::string& directory) {
    if (directory.empty()) return;
    util::listDirectory(directory, [&map](int, util::DirectoryEntry& entry) {
        std::int64_t version = 0;
        if (!parseArchiveName(entry.getName(), version) || !entry.isRegularFile()) return false;
        try {
            const util::zip::ZipFile archive = util::zip::openZipFile(entry.getFullPath());
            addJsAgentPieces(map, version, agent::configuration::ZipJSSource(version, archive.get()));
        } catch (const std::exception&) {
            // The store removes archives it cannot read; this one serves no piece.
        }
        return false;
    });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
