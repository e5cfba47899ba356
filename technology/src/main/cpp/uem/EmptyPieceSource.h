// A piece source without pieces: what an unreadable browser agent archive
// gives. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

#include "agent/JSAgentPieceSource.h"

namespace uem {

class EmptyPieceSource : public agent::JSAgentPieceSource {
public:
    std::int64_t getVersion() const override { return 0; }
    const std::string& getCore(bool) const override { return empty_; }
    const std::string& getModule(char, bool) const override { return empty_; }
    const std::vector<char>& getModuleIds() const override { return noIds_; }

private:
    const std::string empty_{};
    const std::vector<char> noIds_{};
};

}  // namespace uem
