// The browser agent pieces of one version that the server sent, as a piece
// source for one assembly. Borrows the configuration's piece maps, which must
// outlive it; decodes each piece once. One thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/JSAgentPieceSource.h"
#include "technology/ws/config/JsAgentFeatureMap.h"

namespace uem {

class MapPieceSource : public agent::JSAgentPieceSource {
public:
    explicit MapPieceSource(const technology::ws::config::JsAgentPieceMaps& pieces) : pieces_(pieces) {}
    MapPieceSource(const MapPieceSource&) = delete;
    MapPieceSource& operator=(const MapPieceSource&) = delete;

    std::int64_t getVersion() const override { return 0; }
    const std::string& getCore(bool debug) const override { return piece(std::string(), debug); }
    const std::string& getModule(char id, bool debug) const override { return piece(std::string(1, id), debug); }
    // The one-character piece names of the normal pieces.
    const std::vector<char>& getModuleIds() const override;

private:
    const std::string& piece(const std::string& name, bool debug) const;

    const technology::ws::config::JsAgentPieceMaps& pieces_;
    mutable std::map<std::pair<std::string, bool>, std::string> decoded_;
    mutable std::vector<char> moduleIds_;
};

}  // namespace uem
