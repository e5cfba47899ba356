// The parameters of the periodic aging of old directories. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace supportalert {
namespace fileAging {

struct OldDirectoriesSettings {
    // In intervals of the periodic message center.
    std::uint16_t period = 0;
    std::int64_t maxAgeMicros = 0;
    std::string dirPrefix;
    std::string directory;
};

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
