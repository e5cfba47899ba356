#include "uem/MapPieceSource.h"

namespace uem {

const std::string& MapPieceSource::piece(const std::string& name, bool debug) const {
    const auto key = std::make_pair(name, debug);
    const auto known = decoded_.find(key);
    if (known != decoded_.end()) return known->second;
    const technology::ws::config::JsAgentPieceMap& map = debug ? pieces_.second : pieces_.first;
    const auto found = map.find(name);
    return decoded_.emplace(key, found != map.end() ? found->second.getContent() : std::string()).first->second;
}

const std::vector<char>& MapPieceSource::getModuleIds() const {
    if (moduleIds_.empty()) {
        for (const auto& entry : pieces_.first) {
            if (entry.first.size() == 1) moduleIds_.push_back(entry.first[0]);
        }
    }
    return moduleIds_;
}

}  // namespace uem
