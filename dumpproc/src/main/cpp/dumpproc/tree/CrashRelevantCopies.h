// The crash-relevant files of a run, measured by a child with the user's
// rights before the estimate (their sizes count in it) and copied by another
// such child when the dump is kept: the child sends each file's bytes through
// its pipe in frames, root writes them below the dump directory's descriptor.
// One set per run, process-wide; main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dumpproc/privilege/ProcessFiles.h"

namespace dumpproc {

// The listed files (paths of the crashed process globalPid's view, below
// sysroot, or below filterRoot where the filter put them there) as a child
// with the user's rights finds them: the ones it would copy and their sizes,
// kept for the copy. Their sum.
uint64_t dumpproc_measureCrashRelevantFiles(int globalPid, const std::string& sysroot, const std::string& filterRoot,
                                            const std::vector<std::string>& listed);
// The measured files read by a child with the user's identity, their bytes
// sent back through its pipe; each written under its base name below the
// dump directory's descriptor, at most its measured size and within the
// run's budget, and the ones not copied whole removed.
void dumpproc_copyCrashRelevantFiles(int dumpFd, const FileSystemIdentity& user);

}  // namespace dumpproc
