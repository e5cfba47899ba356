// Names the calling thread for the operating system (/proc/<pid>/task/<tid>/comm,
// top -H, gdb), so that support can tell the agent's threads from the host's.
// Any thread, for itself only.
#pragma once

#include <string>

namespace util {

// Linux keeps 15 bytes of a name; a longer name keeps its end, which is what
// tells the agent's threads apart ("kestrovaperiodicevents" and
// "kestrovaperiodiceventssync"). Returns false when the kernel refused it.
[[nodiscard]] bool setCurrentThreadName(const std::string& name);

// The name as the kernel keeps it (at most 15 bytes).
std::string osThreadName(const std::string& name);

}  // namespace util
