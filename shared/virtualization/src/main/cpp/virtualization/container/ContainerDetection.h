// Tells whether the process runs in a Docker or LXC container, judged from
// process 1's control-group file as the process sees it. The agent core stores
// toString of the answer as the agent property "container.type". Free
// functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace util {
class DebugLog;
}

namespace virtualization {
namespace container {

enum ContainerType : int32_t { CONTAINER_TYPE_UNKNOWN = 0, CONTAINER_TYPE_DOCKER = 1, CONTAINER_TYPE_LXC = 2 };

// "Docker" when the lower-cased "<root>/proc/1/cgroup" contains "docker",
// else "LXC" for "lxc", else unknown with a debug line. A missing or
// unreadable file gives unknown and a debug line with the exception; never
// throws. Only the first 64 KiB of the file are read.
ContainerType detectContainerType(const util::DebugLog* debugLog, const std::string& root = std::string());

// The same test over a file's text (no line written).
ContainerType containerTypeOfText(const std::string& text);

// "unknown", "Docker" or "LXC"; "unknown" for any other number. A constant.
const char* toString(ContainerType type);

}  // namespace container
}  // namespace virtualization
