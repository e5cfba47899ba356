// Processes of one person under its subordinate uids, as newuidmap makes
// them, without newuidmap or "/etc/subuid": run as root,
//   NamespaceProcesses OWNER STEP HOST COUNT [identity=ID] [nested] PROGRAM [ARGUMENT...]
// starts COUNT children; child N becomes uid and gid OWNER + N * STEP (no
// groups; 0 for STEP gives them one owner), makes a user namespace of its
// own, in which this program maps 0 to HOST + N (uid and gid) and, with
// "identity=ID", ID to itself, takes 0 there (HOST + N outside), with
// "nested" makes one more user namespace inside, and
// runs PROGRAM with this program's standard input. Once each child printed its
// first line, prints "pids <pid>..." (or "skip <reason>" when no user
// namespace can be made here), then waits until its input closes and ends the
// children.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NamespaceIdMap.h"

namespace {

const int NO_NAMESPACE = 90;

// The child's side: become the owner, make the namespace, wait for the map.
[[noreturn]] void runChild(uid_t owner, bool nested, int told, int mapped, int output, char** program) {
    char byte = 0;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(owner, owner, owner) != 0 ||
        ::setresuid(owner, owner, owner) != 0) {
        ::_exit(91);
    }
    if (::unshare(CLONE_NEWUSER) != 0) {
        byte = 'n';
        (void)::write(told, &byte, 1);
        ::_exit(NO_NAMESPACE);
    }
    byte = 'u';
    if (::write(told, &byte, 1) != 1 || ::read(mapped, &byte, 1) != 1) ::_exit(92);
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) ::_exit(93);
    if (nested && ::unshare(CLONE_NEWUSER) != 0) ::_exit(94);
    if (::dup2(output, 1) < 0) ::_exit(95);
    ::execv(program[0], program);
    ::_exit(96);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return 2;
    const uid_t owner = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const uid_t step = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    const uid_t host = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
    const int count = std::atoi(argv[4]);
    int first = 5;
    std::string identity;
    if (std::strncmp(argv[first], "identity=", 9) == 0) {
        identity = argv[first] + 9;
        ++first;
    }
    if (first >= argc) return 2;
    const bool nested = std::strcmp(argv[first], "nested") == 0;
    if (nested) ++first;
    if (first >= argc) return 2;
    std::vector<pid_t> children;
    std::string pids = "pids";
    std::string skipped;
    for (int index = 0; index < count && skipped.empty(); ++index) {
        int told[2], mapped[2], output[2];
        if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(mapped, O_CLOEXEC) != 0 || ::pipe(output) != 0) return 3;
        const pid_t child = ::fork();
        if (child < 0) return 3;
        if (child == 0)
            runChild(owner + static_cast<uid_t>(index) * step, nested, told[1], mapped[0], output[1], argv + first);
        children.push_back(child);
        ::close(told[1]);
        ::close(mapped[0]);
        ::close(output[1]);
        char byte = 0;
        if (::read(told[0], &byte, 1) != 1 || byte != 'u') {
            skipped = "no user namespace can be made here by an unprivileged user";
        } else {
            const std::string id = std::to_string(host + static_cast<uid_t>(index));
            const std::string also = identity.empty() ? "" : identity + " " + identity + " 1\n";
            if (!writeNamespaceIdMap(child, "0 " + id + " 1\n" + also)) {
                skipped = std::string("the namespace's ids cannot be mapped: ") + std::strerror(errno);
            } else if (::write(mapped[1], "m", 1) != 1) {
                return 3;
            }
            // Its first line: it is set up.
            while (::read(output[0], &byte, 1) == 1 && byte != '\n') {
            }
        }
        ::close(told[0]);
        ::close(mapped[1]);
        ::close(output[0]);
        pids += " " + std::to_string(child);
    }
    std::printf("%s\n", skipped.empty() ? pids.c_str() : ("skip " + skipped).c_str());
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    for (const pid_t child : children) ::kill(child, SIGKILL);
    for (const pid_t child : children) (void)::waitpid(child, nullptr, 0);
    return 0;
}
