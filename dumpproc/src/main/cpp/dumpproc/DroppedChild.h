// Work on files the crashed process or its user can influence runs in a child
// process that has given up root first: the user's ids and groups (nobody's
// for root or a gone process), no capabilities, no new privileges, not
// traceable by the user. It holds only the descriptors the caller opened (the
// dump directory, the archive, the core). Main thread only; the caller waits
// for the child with a deadline and kills it after that.
#pragma once

#include <functional>
#include <string>

#include "dumpproc/ProcessFiles.h"

namespace dumpproc {

// The ids a child works with: the process's file-system identity, nobody's
// when that is root's.
FileSystemIdentity dumpproc_droppedIdentity(const FileSystemIdentity& process);
// Gives up root in the calling process for good; false (and nothing may run)
// when any step failed.
[[nodiscard]] bool dumpproc_dropPrivileges(const FileSystemIdentity& identity);
// Runs work in a child with the identity dropped to, passing it the write end
// of a pipe whose contents (at most 1 MiB) come back in output. False when
// the child could not start, did not drop, failed or ran past the deadline
// (then it is killed). beforeDrop, when given, runs in the child while it is
// still root (to take a root directory); false from it counts as a failed
// drop. An exception in either counts as failure.
[[nodiscard]] bool dumpproc_runDropped(const FileSystemIdentity& identity, int deadlineSeconds,
                                       const std::function<bool(int output)>& work, std::string& output,
                                       const std::function<bool()>& beforeDrop = nullptr);

}  // namespace dumpproc
