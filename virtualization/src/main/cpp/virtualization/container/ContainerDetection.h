// Whether the own process runs inside a Docker or LXC container, judged from
// the control-group file of process 1 as this process sees it. Free
// functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace util {
class DebugLog;
}

namespace virtualization {
namespace container {

typedef std::int32_t ContainerType;
const ContainerType CONTAINER_UNKNOWN = 0;
const ContainerType CONTAINER_DOCKER = 1;
const ContainerType CONTAINER_LXC = 2;

// log may be null. Never throws: a missing or unreadable file gives
// CONTAINER_UNKNOWN and a debug line.
ContainerType detectContainerType(const util::DebugLog* log);
// The type judged from the text of a control-group file.
ContainerType containerTypeOfCgroupText(const util::DebugLog* log, std::string text);
// "Docker", "LXC", or "unknown" for any other value.
const char* toString(ContainerType type);

}  // namespace container
}  // namespace virtualization
