// Attaching to another process with ptrace until it has stopped, and
// detaching again. The calling thread becomes the tracer.
#pragma once

#include <sys/types.h>

namespace processgroupid {

// true once the process is attached and stopped; on failure it is left
// detached.
[[nodiscard]] bool ptracehelper_attachAndWait(pid_t pid);
void ptracehelper_detach(pid_t pid);

}  // namespace processgroupid
