// The person who owns a crash, the key of every limit a crash counts against
// (instance slots, disk share, rate limit, the children's id): outside a user
// namespace the crashing uid; inside one, the uid that owns its outermost
// user namespace below this program's, which the kernel recorded when that
// namespace was made and no process inside can change. A person's subordinate
// uids are that person. Main thread only.
#pragma once

#include <sys/types.h>

namespace dumpproc {

// The owner of the crash of globalPid whose uid is crashingUid: found from
// "/proc/<globalPid>/ns/user" (a namespace file of the kernel's, asked with
// NS_GET_PARENT and NS_GET_OWNER_UID, never a file system a user serves);
// crashingUid when the process is in this program's own user namespace or its
// namespace cannot be read (the process is gone).
uid_t dumpproc_findCrashOwner(int globalPid, uid_t crashingUid);
// The person a run's children are keyed by, set once per run before the first
// child; until then the uid of the process's file identity.
void dumpproc_setCrashOwner(uid_t person);
uid_t dumpproc_getCrashOwner();

}  // namespace dumpproc
