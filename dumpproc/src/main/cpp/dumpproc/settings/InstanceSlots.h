// The instance limit as the kernel keeps it: a run of the core mode holds one
// of the crashing user's "maxParallelInstanceCount" slots, a non-blocking
// flock on a file "<uid>-<n>" in the root-only directory "vemordumpproc.slots"
// beside the storage file, from before it looks at the crashed process until
// it ends in any way (the kernel then frees the lock). Nothing is counted, so
// nothing another process does or is named can take a user's slot. Main thread
// only; the slot's descriptor is close-on-exec and children close it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dumpproc {

const char INSTANCE_SLOTS_NAME[] = "vemordumpproc.slots";

// The descriptor that holds a free slot of user among limit ones (limit not 0)
// in the slot directory below storageDirectory (made when absent), or -1 when
// all are held. -1 as well, with a warning, when the directory is not a
// directory of this program's own that nobody else may enter: no slot is then
// held, and the run is refused like one that found all slots held.
int dumpproc_takeInstanceSlot(const std::string& storageDirectory, uid_t user, uint64_t limit);

}  // namespace dumpproc
