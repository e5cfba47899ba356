// File operations shared by the parts of the crash-dump program: compressing a
// finished file, copying a file into a directory, the ELF class of a file and
// the tree walks that delete dumps. Stateless; any thread may call. They report
// nothing and do less when a file cannot be opened.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "util/FileStream.h"

struct FTW;

namespace dumpproc {

// Writes "<path>.gz" (level 1, a new file); with remove set, unlinks the file
// once the compressed copy is complete. A copy that cannot be completed (a
// full disk) is removed, so that one whole copy stays: false then, with the
// errno of the failure in error when given (0 when the file could not be read).
// The copy takes its own bytes from the run's budget (RunBudget.h) while the
// original still holds its own, given back once it goes; one that would pass
// the budget ends the dump (EDQUOT). A copy still going when root's own
// steps must end (dumpproc_finishingMsLeft) is removed as well (ETIME).
[[nodiscard]] bool dumpproc_gzipFile(const std::string& path, bool remove, int* error = nullptr);
// Copies a regular file into the directory (created when missing) under its
// base name, its bytes from the run's budget, all taken before the copy is
// made: one the budget cannot hold is not made (and ends the dump). Nothing
// for an empty directory text.
void dumpproc_copyFileToDirectory(const std::string& source, const std::string& directory);
// 32 or 64 for an ELF file of that class, else 0. The path is one of the
// program's own (a "-in" core, a "/proc/<pid>/exe" link): a file the crashed
// process names is examined through dumpproc_getElfClassAt on its mapped image.
int dumpproc_getElfClass(const std::string& path);
// The same for a file opened for reading, from its first bytes (the file
// offset is left alone).
int dumpproc_getElfClassAt(int fd);
// A symbolic link's target, at most limit bytes of it; empty when it cannot be read.
std::string dumpproc_readLink(const std::string& path, size_t limit = 4095);
int dumpproc_getElfClassOfHeader(const unsigned char* bytes, size_t length);
// The file behind an O_PATH descriptor (taken over, closed here) opened for
// reading when it is a regular file: found without opening it, a FIFO or
// device is never opened, so nothing blocks and no driver acts; the rights
// are checked on this open, with the caller's file-system identity. As root,
// nothing on a file system a user serves is examined (dumpproc_rootMayWaitOn).
// -1 otherwise, errno EINVAL when it is no regular file, EACCES for such a
// file system.
int dumpproc_openRegularAt(int pathFd, struct stat* status);
// A regular file as a read stream ("re"), opened as dumpproc_openRegularAt
// does: a FIFO put where a process's "/proc" file is expected (inside a
// container's root) cannot stall the program. Null otherwise.
util::FileStream dumpproc_openRegularStream(const std::string& path);
// Opens a path as a process whose file system lies below root sees it: every
// symbolic link is resolved inside root and none leads out of it (an empty
// root is the machine's own). The descriptor (O_CLOEXEC added), -1 with errno.
int dumpproc_openInRoot(const std::string& root, const std::string& path, int flags);
// The same for a regular file opened for reading, non-blocking; its status in
// status when given. -1 for anything else.
int dumpproc_openRegularInRoot(const std::string& root, const std::string& path, struct stat* status);

// nftw callbacks for a depth-first physical walk: the first removes every
// entry, the second only regular files whose name ends in ".gz".
int dumpproc_removeTreeEntry(const char* path, const struct stat* status, int type, struct FTW* walk);
int dumpproc_removeGzEntry(const char* path, const struct stat* status, int type, struct FTW* walk);
// The tree below a directory, the directory included, removed on descriptors
// (symbolic links are removed, never followed): 0, or -1 when something was
// left. The second walk (FTW_DEPTH | FTW_PHYS) removes only the ".gz" files.
int dumpproc_removeTree(const std::string& directory);
int dumpproc_removeGzFiles(const std::string& directory);

}  // namespace dumpproc
