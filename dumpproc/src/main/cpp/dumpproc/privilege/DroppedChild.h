// Work on files the crashed process or its user can influence runs in a child
// process that has given up root first: the user's effective and file-system
// ids and groups (nobody's for root or a gone process), no capabilities, no
// new privileges. Its real and saved ids are an id without an account that
// belongs to this run's children alone (a slot of a pool the run holds), so
// neither the user nor another run's children can signal or trace it, and
// it dies with its parent. It holds only the descriptors the caller gave it
// (the dump directory, the archive, the core), its output pipe, its log pipe
// and the dump log; standard input is /dev/null. Its program-log lines come back
// through the log pipe and the parent writes them. Main thread only; the
// caller waits for the child with a deadline, kills it after that and waits
// no longer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dumpproc/privilege/ProcessFiles.h"

namespace dumpproc {

// The ids a child works with: the process's file-system identity, nobody's
// when that is root's.
FileSystemIdentity dumpproc_droppedIdentity(const FileSystemIdentity& process);
// The real and saved id (user and group alike) of the children of a crash
// whose owner is person (dumpproc_findCrashOwner): the first id of the
// person's sequence that no account has and no subordinate range of
// "/etc/subuid" or "/etc/subgid" holds (such a user could signal the
// children). The ids above "[vemordumpproc]" "childUserIdBase"
// (DEFAULT_CHILD_ID_BASE when it is absent or 0) fall into eight equal
// strides; person's sequence is the id person places into each, so no other
// person's sequence holds any of them. An id past the first is logged once.
// False when person is past a stride or every id of its sequence is held.
[[nodiscard]] bool dumpproc_childIdOf(uid_t person, uid_t& childId);
// Gives up root in the calling process for good: the identity's effective and
// file-system ids and groups, realId as the real and saved user and group id.
// False (and nothing may run) when any step failed or realId is root's or the
// identity's own.
[[nodiscard]] bool dumpproc_dropPrivileges(const FileSystemIdentity& identity, uid_t realId);
// Runs work in a child with the identity dropped to, passing it the write end
// of a pipe whose contents (at most 1 MiB) come back in output. The child's
// real and saved id is the base ("childUserIdBase") plus a slot of the pool
// in the program's slot file (InstanceSlots.h) that the run takes at its
// first child and holds to its end, the first whose id no account and no
// subordinate range holds; where that file cannot be used, dumpproc_childIdOf
// the crash's owner (dumpproc_getCrashOwner). The child
// keeps the descriptors in given and closes every other one. False when the
// child could not start, did not drop, failed or ran past the deadline (then
// it is killed and left to its parent-death signal, reaped when it is gone). beforeDrop, when given, runs in the child
// while it is still root (to take a root directory); false from it counts as a failed drop. An exception in either
// counts as failure. With sink, the child's output goes there as it comes
// (any length, output stays empty); once sink says false the rest is read
// and dropped.
[[nodiscard]] bool dumpproc_runDropped(const FileSystemIdentity& identity, int deadlineSeconds,
                                       const std::vector<int>& given, const std::function<bool(int output)>& work,
                                       std::string& output, const std::function<bool()>& beforeDrop = nullptr,
                                       const std::function<bool(const char* data, size_t length)>& sink = nullptr);

// A number as it crosses a child's pipe (its bytes in the machine's order).
void dumpproc_appendNumber(std::string& out, uint64_t value);
// The next number of what came through a child's pipe, from at (moved past
// it); false when fewer bytes are left.
[[nodiscard]] bool dumpproc_takeNumber(const std::string& in, size_t& at, uint64_t& value);

}  // namespace dumpproc
