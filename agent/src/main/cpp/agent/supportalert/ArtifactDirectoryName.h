// The name of an artifact directory, "<local time as 14 digits>_<pid>": the
// time stamp its writers put first, and the reader that recovers the time and
// the process id from a name. Stateless; any thread.
#pragma once

#include <apr_time.h>

#include <cstdint>
#include <string>

namespace agent {
namespace supportalert {

// The local wall-clock time as "YYYYMMDDhhmmss".
std::string formatDirectoryTimestamp(apr_time_t time);

// Reads a name written as above. The fields are taken as local time, the
// inverse of the writer; days past the month's end count on into the next
// month. False (outputs untouched) for any other name or a time before the
// epoch.
[[nodiscard]] bool parseDirectoryName(const std::string& name, apr_time_t& time, std::uint64_t& processId);

}  // namespace supportalert
}  // namespace agent
