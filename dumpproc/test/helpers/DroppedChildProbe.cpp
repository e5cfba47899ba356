// Dropped children seen from outside.
//   run UID FILE LOGDIR [SUBUID SUBGID]
//                 as root, for a crash of UID (SUBUID and SUBGID in place of
//                 "/etc/subuid" and "/etc/subgid"): logs into LOGDIR's
//                 program log, holds FILE open for writing, then runs a child
//                 dropped to UID that is given only a copy of standard input;
//                 the child logs "child <pid>", prints "<pid> <given> <output>"
//                 and "uids <real> <effective> <saved> <file system>", and
//                 waits until that input closes; then a second child is run
//                 alike (its id asked once more). Prints "done 1" when both
//                 succeeded.
//                 With RUN_SECONDS in the environment, the run's deadline is
//                 that many seconds from the start.
//   signal PID    as a user: tries to stop and to trace PID; prints
//                 "kill=<errno> ptrace=<errno>" (0 for success).
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/RunDeadline.h"
#include "dumpproc/privilege/DroppedChild.h"
#include "dumpproc/privilege/SubordinateIds.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "signal") == 0) {
        const pid_t pid = static_cast<pid_t>(std::atoi(argv[2]));
        const int killed = ::kill(pid, SIGSTOP) == 0 ? 0 : errno;
        const int traced = ::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) == 0 ? 0 : errno;
        std::printf("kill=%d ptrace=%d\n", killed, traced);
        return 0;
    }
    if ((argc != 5 && argc != 7) || std::strcmp(argv[1], "run") != 0) return 2;
    if (argc == 7) dumpproc::dumpproc_setSubordinateIdFilesForTest(argv[5], argv[6]);
    if (const char* seconds = std::getenv("RUN_SECONDS"))
        dumpproc::dumpproc_startRunDeadline(std::strtoull(seconds, nullptr, 10));
    dumpproc::dumpproc_openLog(argv[4]);
    DUMPPROC_LOG(dumpproc::LOG_INFO, dumpproc::COMPONENT_GENERAL, "probe %d", static_cast<int>(::getpid()));
    // Opened by the parent and not given: the child must not hold it.
    const int held = ::open(argv[3], O_RDWR | O_CREAT, 0600);
    const int given = ::dup(0);
    if (held < 0 || given < 0) return 3;
    dumpproc::FileSystemIdentity user;
    user.uid = static_cast<uid_t>(std::atoi(argv[2]));
    user.gid = user.uid;
    dumpproc::dumpproc_setProcessFileIdentity(&user);
    std::string output;
    const bool done = dumpproc::dumpproc_runDropped(
        user, 120, {given},
        [given](int out) {
            DUMPPROC_LOG(dumpproc::LOG_INFO, dumpproc::COMPONENT_GENERAL, "child %d", static_cast<int>(::getpid()));
            // Its standard output is /dev/null: the line goes through its pipe.
            char line[64];
            const int length = std::snprintf(line, sizeof line, "%d %d %d\n", static_cast<int>(::getpid()), given, out);
            if (::write(out, line, static_cast<size_t>(length)) != length) return false;
            uid_t real = 0, effective = 0, saved = 0;
            (void)::getresuid(&real, &effective, &saved);
            const int ids = std::snprintf(line, sizeof line, "uids %u %u %u %d\n", real, effective, saved,
                                          static_cast<int>(::setfsuid(static_cast<uid_t>(-1))));
            if (::write(out, line, static_cast<size_t>(ids)) != ids) return false;
            char buffer[64];
            while (::read(given, buffer, sizeof buffer) > 0) {
            }
            return true;
        },
        output, nullptr,
        [](const char* data, size_t length) {
            std::fwrite(data, 1, length, stdout);
            std::fflush(stdout);
            return true;
        });
    std::string again;
    const bool second = dumpproc::dumpproc_runDropped(
        user, 120, {}, [](int) { return true; }, again);
    std::printf("done %d\n", done && second ? 1 : 0);
    return 0;
}
