// Work on files the crashed process or its user can influence runs in a child
// process that has given up root first: the user's effective and file-system
// ids and groups (nobody's for root or a gone process), no capabilities, no
// new privileges. Its real and saved ids are the children's own unprivileged
// id, so the user can neither signal nor trace it, and it dies with its
// parent. It holds only the descriptors the caller gave it (the dump
// directory, the archive, the core), its output pipe and the program's logs;
// standard input is /dev/null. Main thread only; the caller waits for the
// child with a deadline and kills it after that.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "dumpproc/privilege/ProcessFiles.h"

namespace dumpproc {

// The ids a child works with: the process's file-system identity, nobody's
// when that is root's.
FileSystemIdentity dumpproc_droppedIdentity(const FileSystemIdentity& process);
// The real and saved id of every child: "[vemordumpproc]" "childUserId" (user
// and group alike), DEFAULT_CHILD_ID when it is absent, 0 or -1.
const uid_t DEFAULT_CHILD_ID = 2147483646;
uid_t dumpproc_childId();
// Gives up root in the calling process for good: the identity's effective and
// file-system ids and groups, realId as the real and saved user and group id.
// False (and nothing may run) when any step failed or realId is root's or the
// identity's own.
[[nodiscard]] bool dumpproc_dropPrivileges(const FileSystemIdentity& identity, uid_t realId);
// Runs work in a child with the identity dropped to, passing it the write end
// of a pipe whose contents (at most 1 MiB) come back in output. The child
// keeps the descriptors in given and closes every other one. False when the
// child could not start, did not drop, failed or ran past the deadline (then
// it is killed). beforeDrop, when given, runs in the child while it is still
// root (to take a root directory); false from it counts as a failed drop. An
// exception in either counts as failure.
[[nodiscard]] bool dumpproc_runDropped(const FileSystemIdentity& identity, int deadlineSeconds,
                                       const std::vector<int>& given, const std::function<bool(int output)>& work,
                                       std::string& output, const std::function<bool()>& beforeDrop = nullptr);

}  // namespace dumpproc
