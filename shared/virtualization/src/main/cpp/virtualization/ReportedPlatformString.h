// The platform string that the agent's JavaScript part reports (an AWS Lambda
// function's description): one process-wide text of at most
// MAX_REPORTED_PLATFORM_STRING characters. Any thread may set and read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace virtualization {

constexpr std::size_t MAX_REPORTED_PLATFORM_STRING = 1209;

// Keeps the first MAX_REPORTED_PLATFORM_STRING characters of text (up to its
// NUL); the empty text clears it. Requires: text is not null.
void setReportedPlatformString(const char* text);

// No value while the text is empty.
std::optional<std::string> getReportedPlatformString();

}  // namespace virtualization
