/*
 * Looks up agent pieces by name and variant and decodes each on its first request, keeping the
 * text for later ones. The decoded pieces share two running totals, content and compressed size,
 * which together bound how far the next piece may expand. The first piece that fails sets a flag
 * under which each piece not yet decoded comes out empty, while texts decoded earlier stay
 * available.
 */
#include "uem/MapPieceSource.h"

#include <algorithm>

#include "util/Log.h"

namespace uem {

using technology::ws::config::JsAgentVariant;

const std::string& MapPieceSource::piece(const std::string& name, bool debug) const {
    const auto key = std::make_pair(name, debug);
    const auto known = decoded_.find(key);
    if (known != decoded_.end()) return known->second;
    const technology::ws::config::JsAgentPieceMap& map = debug ? pieces_.debug : pieces_.mini;
    const auto found = map.find(name);
    // A name the map lacks is cached as an empty string too and leaves the totals alone. Map nodes
    // do not move, so the returned reference stays valid while later pieces are added.
    return decoded_.emplace(key, found != map.end() ? decode(name, debug, found->second) : std::string()).first->second;
}

std::string MapPieceSource::decode(const std::string& name, bool debug, const JsAgentVariant& variant) const {
    std::string text;
    if (refused_) return text;
    // The candidate's own compressed size already counts towards its allowance, but both members
    // change only once it has decoded.
    const std::uint64_t compressed =
        compressedSize_ + (variant.kind == JsAgentVariant::GZIPPED ? variant.gzipped.size() : variant.plain.size());
    const std::uint64_t largest = agent::JSAgentContentBounds::largestContent(compressed);
    const std::uint64_t left =
        std::min<std::uint64_t>(largest > contentSize_ ? largest - contentSize_ : 0, JsAgentVariant::MAX_CONTENT_SIZE);
    if (variant.readContent(static_cast<std::size_t>(left), text)) {
        contentSize_ += text.size();
        compressedSize_ = compressed;
        return text;
    }
    refused_ = true;
    KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                  "Refusing the JS agent pieces: piece '%s' (%s) does not decode within the %llu bytes left of the "
                  "bounds (%llu bytes decoded from %llu)",
                  name.c_str(), debug ? "debug" : "mini", static_cast<unsigned long long>(left),
                  static_cast<unsigned long long>(contentSize_), static_cast<unsigned long long>(compressedSize_));
    return text;
}

const std::vector<char>& MapPieceSource::getModuleIds() const {
    if (moduleIds_.empty()) {
        for (const auto& entry : pieces_.mini) {
            if (entry.first.size() == 1) moduleIds_.push_back(entry.first[0]);
        }
    }
    return moduleIds_;
}

}  // namespace uem
