// Whether root may wait on the file system a descriptor lies in. A user can
// mount and serve a FUSE file system, whose calls (a status, a read, a look-up)
// then take as long as that user likes, even past SIGKILL: root treats the
// files on it as unreadable and leaves them to a child with the user's rights
// and a deadline. The file system is told from the descriptor's mount id
// ("mnt_id:" of /proc/self/fdinfo) and the mount tables in /proc (this
// process's and the crashed process's), or, for a mount of a namespace
// neither table shows, from its file system's device (statx without a sync):
// the kernel answers all of them without asking any file system. A mount of
// the crashed process's namespace that a user's namespace owns, and that is
// not one of this program's own file systems, counts as served by that user
// whatever its type (its superblock is that user namespace's). Main thread
// only.
#pragma once

namespace dumpproc {

// The crashed process whose mount table holds the files of its namespace;
// 0 (the default) for none but this process's own.
void dumpproc_setCrashedProcessMounts(int globalPid);
// False when fd lies on a file system a user can serve (FUSE), on one found in
// neither table, or when its mount cannot be told; true otherwise.
// Only the fd's table entries are read, never the file.
bool dumpproc_rootMayWaitOn(int fd);
// Whether a type of the mount tables is one a user can mount and serve.
bool dumpproc_isUserServedType(const char* type);

}  // namespace dumpproc
