// What the summary parser read from a dump's "summary.json". A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace supportalert {

struct MemDumpSummary {
    bool valid = false;
    std::int32_t alertType = 0;
    std::int32_t entityType = 0;
    std::string description;
    std::string version;
    std::string commandLine;
    std::string processName;
};

}  // namespace supportalert
}  // namespace agent
