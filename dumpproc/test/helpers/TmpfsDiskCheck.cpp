// The disk check against a small file system, in a mount namespace of its own
// so that nothing outside sees the mount:
//   TmpfsDiskCheck <log directory> <mount point> <size> <pid> [<-in core file>]
// mounts a tmpfs of <size> at the mount point, checks the dump of pid (or of
// the core file) against it, and prints "allowed=<0|1>".
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dumpproc/DumpProcLog.h"
#include "dumpproc/DumpSizeEstimate.h"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 3;
    std::string options = std::string("size=") + argv[3];
    if (::mount("tmpfs", argv[2], "tmpfs", 0, options.c_str()) != 0) return 4;
    dumpproc::dumpproc_openLog(argv[1]);
    dumpproc::DumpSizeEstimate estimate;
    bool allowed = true;
    dumpproc::dumpproc_checkDiskSpace(estimate, std::atoi(argv[4]), "", argc > 5 ? argv[5] : "", argv[2], allowed);
    dumpproc::dumpproc_closeLog();
    std::printf("allowed=%d\n", allowed ? 1 : 0);
    return 0;
}
