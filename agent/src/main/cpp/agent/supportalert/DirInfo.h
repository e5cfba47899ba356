// One new dump directory as the scan of the memory-dump directory read it:
// the name's time and process id and the summary's fields. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace supportalert {

struct DirInfo {
    std::string name;
    // The regular files of the tree, in bytes.
    std::uint64_t size = 0;
    std::int32_t alertType = 0;
    std::int32_t entityType = 0;
    // The whole summary text.
    std::string description;
    std::string version;
    std::string commandLine;
    std::string processName;
    std::uint64_t pid = 0;
    // Microseconds since the epoch.
    std::int64_t timestampMicros = 0;
};

}  // namespace supportalert
}  // namespace agent
