// Reduces a URL to the text its sampling key is computed from: the query
// dropped (when asked), ";jsessionid=" parameters removed, IPv6 and IPv4
// literals and UUIDs replaced by markers. Pure function; any thread.
#pragma once

#include <string>

namespace util {

// Appends the normalised input to output (existing content stays in front).
void normalizeUrlPath(const std::string& input, std::string& output, bool stopAtQuery);

}  // namespace util
