// The browser agent pieces of one version that the server sent, as a piece
// source for one assembly. Borrows the configuration's piece maps, which must
// outlive it; decodes each piece once, within JSAgentContentBounds for all
// pieces together (the bytes may come from another process's shared memory).
// One thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/JSAgentPieceSource.h"
#include "technology/ws/config/JsAgentFeatureMap.h"

namespace util {
class Log;
}

namespace uem {

class MapPieceSource : public agent::JSAgentPieceSource {
public:
    // The log (may be null) takes the line that says the pieces were refused.
    MapPieceSource(const technology::ws::config::JsAgentFeatureMap& pieces, util::Log* log)
        : pieces_(pieces), log_(log) {}
    MapPieceSource(const MapPieceSource&) = delete;
    MapPieceSource& operator=(const MapPieceSource&) = delete;

    std::int64_t getVersion() const override { return 0; }
    const std::string& getCore(bool debug) const override { return piece(std::string(), debug); }
    const std::string& getModule(char id, bool debug) const override { return piece(std::string(1, id), debug); }
    // The one-character piece names of the normal pieces.
    const std::vector<char>& getModuleIds() const override;

private:
    const std::string& piece(const std::string& name, bool debug) const;
    // The text of one piece; empty when it does not decode within what is
    // left of the bounds, and then every later piece is refused too.
    std::string decode(const std::string& name, bool debug,
                       const technology::ws::config::JsAgentVariant& variant) const;

    const technology::ws::config::JsAgentFeatureMap& pieces_;
    util::Log* log_;
    mutable std::map<std::pair<std::string, bool>, std::string> decoded_;
    mutable std::vector<char> moduleIds_;
    // What the decoded pieces took and came from, for the bounds.
    mutable std::uint64_t contentSize_ = 0;
    mutable std::uint64_t compressedSize_ = 0;
    mutable bool refused_ = false;
};

}  // namespace uem
