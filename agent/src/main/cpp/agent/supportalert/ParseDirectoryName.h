// The artifact directory name "<14-digit local time>_<pid>" as the scan of
// the memory-dump directory reads it. Stateless; any thread.
#pragma once

#include "agent/supportalert/ArtifactDirectoryName.h"
#include "agent/supportalert/ParseDirectoryNameInterface.h"

namespace agent {
namespace supportalert {

class ParseDirectoryName : public ParseDirectoryNameInterface {
public:
    std::optional<std::pair<std::uint64_t, std::int64_t>> parse(const std::string& name) override {
        apr_time_t time = 0;
        std::uint64_t processId = 0;
        if (!parseDirectoryName(name, time, processId)) return std::nullopt;
        return std::make_pair(processId, static_cast<std::int64_t>(time));
    }
};

}  // namespace supportalert
}  // namespace agent
