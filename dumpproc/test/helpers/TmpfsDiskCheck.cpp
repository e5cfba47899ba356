// The disk check against a small file system, in a mount namespace of its own
// so that nothing outside sees the mount:
//   TmpfsDiskCheck <log directory> <mount point> <size> <pid> [<-in core file>]
// mounts a tmpfs of <size> at the mount point, checks the dump of pid (or of
// the core file) against it, and prints "allowed=<0|1>". With TWICE=1 in the
// environment a second process checks the same dump while the first, its
// check passed, still holds its reservation: "allowed=<0|1>" for each.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/UserMounts.h"
#include "dumpproc/capture/DumpSizeEstimate.h"

namespace {

bool check(int argc, char** argv) {
    dumpproc::DumpSizeEstimate estimate;
    bool allowed = true;
    // As a run does: the process's files lie in its own mounts, which this
    // namespace of ours knows under other ids.
    dumpproc::dumpproc_setCrashedProcessMounts(std::atoi(argv[4]));
    dumpproc::dumpproc_checkDiskSpace(estimate, std::atoi(argv[4]), "", argc > 5 ? argv[5] : "", argv[2], allowed);
    std::printf("allowed=%d\n", allowed ? 1 : 0);
    std::fflush(stdout);
    return allowed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 3;
    std::string options = std::string("size=") + argv[3];
    if (::mount("tmpfs", argv[2], "tmpfs", 0, options.c_str()) != 0) return 4;
    dumpproc::dumpproc_openLog(argv[1]);
    const char* twice = std::getenv("TWICE");
    if (twice == nullptr || std::strcmp(twice, "1") != 0) {
        (void)check(argc, argv);
        dumpproc::dumpproc_closeLog();
        return 0;
    }
    // The first dump checks in a child and keeps running (holding its
    // reservation) until the second has checked.
    int checked[2];
    int finish[2];
    if (::pipe(checked) != 0 || ::pipe(finish) != 0) return 5;
    pid_t first = ::fork();
    if (first < 0) return 5;
    if (first == 0) {
        ::close(finish[1]);
        (void)check(argc, argv);
        (void)::write(checked[1], "x", 1);
        char byte;
        (void)::read(finish[0], &byte, 1);
        ::_exit(0);
    }
    ::close(finish[0]);
    ::close(checked[1]);
    char byte;
    if (::read(checked[0], &byte, 1) != 1) return 6;
    (void)check(argc, argv);
    ::close(finish[1]);
    int status = 0;
    ::waitpid(first, &status, 0);
    dumpproc::dumpproc_closeLog();
    return 0;
}
