// One technology the monitored process uses, as reported to the server with
// the process group instance: a technologies.KNOWN_TECHNOLOGY number, a name
// (edition) and a version. A plain value; sets of them are ordered by type,
// then name, then version (byte-wise, a shorter text first on a common prefix).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

namespace agent {
namespace customprops {

struct ProcessGroupTechnology {
    std::int32_t type = 0;
    std::string name;
    std::string version;

    bool operator<(const ProcessGroupTechnology& other) const {
        return std::tie(type, name, version) < std::tie(other.type, other.name, other.version);
    }
};

typedef std::set<ProcessGroupTechnology> ProcessGroupTechnologies;

}  // namespace customprops
}  // namespace agent
