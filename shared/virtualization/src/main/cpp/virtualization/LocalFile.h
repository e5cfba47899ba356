// Size-capped reads of the local files the detections look at (/proc, /sys,
// lease files, service-account files), so a huge or endless file cannot fill
// memory. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace virtualization {

// The cap for the small files the detections read (cgroup, service account).
constexpr std::size_t MAX_LOCAL_FILE_SIZE = 64 * 1024;

// At most limit bytes of a regular file; false (errno kept) when it cannot be
// opened or read, true with notRegular set (and nothing read) when it is no
// regular file. A FIFO never blocks the read.
[[nodiscard]] bool readRegularFile(const std::string& path, std::size_t limit, std::string& content, bool& notRegular);

// The first line (without its line feed) of the first limit bytes of a
// regular file; false when it cannot be opened or read or is no regular file.
[[nodiscard]] bool readFirstLineOf(const std::string& path, std::size_t limit, std::string& line);

}  // namespace virtualization
