// The text form of the dump-supporting collectors in log lines and support
// alerts: {(id, [url, url]), (id, [url])}. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace agent {
namespace supportalert {

void printCollectorMap(std::ostream& out, const std::map<std::int32_t, std::vector<std::string>>& collectors);

}  // namespace supportalert
}  // namespace agent
