// A process in a user namespace that outlived its maker, inside a container's
// user namespace that root made, as a container runtime and a process of the
// container leave it: run as root,
//   OrphanedNamespace HOST UID
// makes a user namespace mapping its 0 to 65536 host uids from HOST, in which
// a process takes UID (HOST + UID outside) and makes a user namespace of its
// own; that process's maker then ends, leaving it to this program (a
// subreaper). Prints "pid <pid>" of the process in the inner namespace (or
// "skip <reason>" where no user namespace can be made here), then waits
// until its input closes and ends it.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NamespaceIdMap.h"

namespace {

// The container's process: waits for its map, takes uid, starts the inner
// namespace's process, tells its pid and ends.
[[noreturn]] void runMaker(uid_t uid, int told, int mapped) {
    char byte = 0;
    if (::unshare(CLONE_NEWUSER) != 0) {
        (void)::write(told, "n", 1);
        ::_exit(90);
    }
    if (::write(told, "u", 1) != 1 || ::read(mapped, &byte, 1) != 1) ::_exit(91);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        ::_exit(92);
    }
    int ready[2];
    if (::pipe(ready) != 0) ::_exit(93);
    const pid_t inner = ::fork();
    if (inner < 0) ::_exit(93);
    if (inner == 0) {
        ::close(ready[0]);
        if (::unshare(CLONE_NEWUSER) != 0) ::_exit(94);
        (void)::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    if (::read(ready[0], &byte, 1) != 1) ::_exit(95);
    const std::string pid = std::to_string(inner) + "\n";
    (void)::write(told, pid.data(), pid.size());
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string host = argv[1];
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    // The inner namespace's process is left to this program.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return 3;
    int told[2], mapped[2];
    if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(mapped, O_CLOEXEC) != 0) return 3;
    const pid_t maker = ::fork();
    if (maker < 0) return 3;
    if (maker == 0) runMaker(uid, told[1], mapped[0]);
    ::close(told[1]);
    ::close(mapped[0]);
    FILE* from = ::fdopen(told[0], "r");
    char byte = 0;
    std::string skipped;
    pid_t inner = 0;
    if (from == nullptr || std::fread(&byte, 1, 1, from) != 1 || byte != 'u') {
        skipped = "no user namespace can be made here";
    } else {
        if (!writeNamespaceIdMap(maker, "0 " + host + " 65536\n")) {
            skipped = std::string("the namespace's ids cannot be mapped: ") + std::strerror(errno);
        } else if (::write(mapped[1], "m", 1) != 1 || std::fscanf(from, "%d", &inner) != 1) {
            skipped = "the inner namespace could not be made";
        }
    }
    (void)::waitpid(maker, nullptr, 0);
    std::printf("%s\n", skipped.empty() ? ("pid " + std::to_string(inner)).c_str() : ("skip " + skipped).c_str());
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    if (inner > 0) {
        ::kill(inner, SIGKILL);
        (void)::waitpid(inner, nullptr, 0);
    }
    return 0;
}
