// Reads a dump directory's name; the scan calls it through this interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace agent {
namespace supportalert {

class ParseDirectoryNameInterface {
public:
    // (process id, time in microseconds since the epoch), or none.
    virtual std::optional<std::pair<std::uint64_t, std::int64_t>> parse(const std::string& name) = 0;
    virtual ~ParseDirectoryNameInterface() = default;
};

}  // namespace supportalert
}  // namespace agent
