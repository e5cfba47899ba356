/*
 * Fills and reads the browser agent pieces. addJsAgentPieces goes through a source twice, for the
 * minified and then the debug texts, and stores each with a setter that fills one buffer, empties
 * the other and sets the matching kind. readContent picks the buffer by that kind, and getContent
 * turns its failure into an empty text.
 */
#include "technology/ws/config/JsAgentFeatureMap.h"

#include <vector>

#include "Gzip.h"
#include "agent/JSAgentPieceSource.h"

namespace technology {
namespace ws {
namespace config {

std::string JsAgentVariant::getContent() const {
    std::string text;
    // A piece that does not decompress is a piece the agent lacks.
    static_cast<void>(readContent(MAX_CONTENT_SIZE, text));
    return text;
}

bool JsAgentVariant::readContent(std::size_t limit, std::string& text) const {
    text.clear();
    if (kind == PLAIN) {
        if (plain.size() > limit) return false;
        text = plain;
        return true;
    }
    // EMPTY and unknown kinds succeed with the text already cleared; false is kept for content
    // that is too long or does not decompress.
    if (kind != GZIPPED) return true;
    try {
        text = Gzip::decompress(std::vector<char>(gzipped.begin(), gzipped.end()), Gzip::GZIP, limit);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void JsAgentVariant::setPlain(const std::string& text) {
    plain = text;
    kind = PLAIN;
    std::vector<unsigned char>().swap(gzipped);
}

void JsAgentVariant::setGzipped(const std::string& text) {
    // Compression runs before any member changes, so an exception from Gzip leaves the variant as
    // it was.
    const std::vector<char> bytes = Gzip::compress(text, Gzip::GZIP);
    gzipped.assign(bytes.begin(), bytes.end());
    std::string().swap(plain);
    kind = GZIPPED;
}

std::string JsAgentVariant::describe(std::int64_t version, bool debug, const std::string& featureName) const {
    const char* kindName = kind == EMPTY ? "empty" : kind == GZIPPED ? "gzipped" : kind == PLAIN ? "plain" : "unknown";
    // Either setter leaves the other buffer empty, so the sum is the size of the one in use,
    // compressed for GZIPPED.
    return "    ver. " + std::to_string(version) + " feature '" + featureName + "' " + (debug ? "debug" : "mini") +
           ": " + kindName + " " + std::to_string(gzipped.size() + plain.size()) + " B";
}

void addJsAgentPieces(MultiJsAgentFeatureMap& map, std::int64_t version, const agent::JSAgentPieceSource& source) {
    JsAgentFeatureMap& maps = map[version];
    // Drops pieces of an earlier call that the new source may lack.
    maps = JsAgentFeatureMap();
    for (int debug = 0; debug < 2; ++debug) {
        JsAgentPieceMap& pieces = debug != 0 ? maps.debug : maps.mini;
        // The debug pieces are seldom served: they are kept compressed.
        auto add = [&pieces, debug](const std::string& name, const std::string& text) {
            if (text.empty()) return;
            if (debug != 0) {
                pieces[name].setGzipped(text);
            } else {
                pieces[name].setPlain(text);
            }
        };
        add(std::string(), source.getCore(debug != 0));
        for (char id : source.getModuleIds()) add(std::string(1, id), source.getModule(id, debug != 0));
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
