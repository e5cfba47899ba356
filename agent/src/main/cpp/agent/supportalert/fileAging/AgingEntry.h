// One entry of a directory as an aging pass sees it, without following links.
// A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace supportalert {
namespace fileAging {

struct AgingEntry {
    std::string name;
    // The directory, a slash and the name, normalised.
    std::string path;
    // Microseconds since the epoch.
    std::int64_t modificationTime = 0;
    std::uint64_t size = 0;
    bool isDirectory = false;
};

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
