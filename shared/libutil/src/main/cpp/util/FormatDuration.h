// The duration text of log lines: "1d 1h 1m 1.001s", "1.5s", "-0.25s".
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace util {

std::string formatDuration(int64_t milliseconds);

}  // namespace util
