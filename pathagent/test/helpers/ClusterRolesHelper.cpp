// A path agent with multi-process handling, in a real fork tree.
//   roles <file>: initialises (forking the companion), reports the roles and
//     what /proc shows of the companion, forks workers, leaves one worker
//     running until <file> exists (its output closed), and exits.
//   dead: initialises, kills the companion and asks whether it is idle.
//   nofork: as the user nobody with no processes allowed, forks a companion.
// Prints key=value lines; exit 0 when the helper itself got that far.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../PathAgentTestSupport.h"
#include "agent/AgentSettings.h"
#include "agent/ProcessType.h"
#include "agent/multiprocess/CompanionProcess.h"
#include "agent/multiprocess/MultiProcessHandler.h"
#include "testsupport/ForkHelpers.h"
#include "util/BaseException.h"

namespace {

std::unique_ptr<pathagenttest::TestPathAgent> makeClusterAgent() {
    agent::AgentSettings settings = pathagenttest::TestPathAgent::defaultSettings();
    settings.installForkHandlers = true;
    settings.multiProcess = true;
    // Nothing listens there: the companion's server connection never matters here.
    return std::make_unique<pathagenttest::TestPathAgent>("http://127.0.0.1:1", settings);
}

std::string readLink(const std::string& path) {
    char target[256];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// The session id, field 6 of /proc/<pid>/stat.
long sessionOf(pid_t pid) {
    const std::string stat = pathagenttest::readTextFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long parent = 0, group = 0, session = -1;
    fields >> state >> parent >> group >> session;
    return session;
}

bool holdsSocket(pid_t pid, ino_t inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    for (int fd = 0; fd < 1024; ++fd) {
        if (readLink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)) == wanted) return true;
    }
    return false;
}

int roles(const std::string& releaseFile) {
    // A listening socket of the host's own: the companion must not keep it.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listening, 1) != 0) {
        return 2;
    }
    struct stat status;
    ::fstat(listening, &status);
    std::fflush(stdout);
    auto clusterAgent = makeClusterAgent();
    const bool initialized = clusterAgent->initialize();
    // The companion stays here until the cluster is gone, then ends.
    clusterAgent->terminateIfRequested();
    agent::multiprocess::MultiProcessHandler* handler = clusterAgent->getConcreteMultiProcessHandler();
    const pid_t companion = handler->getCompanion()->getCompanionPid();
    const bool idle = handler->waitForCompanionInitialization(30000);
    std::printf("initialized=%d creator=%s idle=%d\n", initialized ? 1 : 0,
                agent::getProcessTypeName(clusterAgent->getProcessType()), idle ? 1 : 0);
    std::printf("companionSession=%d companionStdin=%s listeningKept=%d\n", sessionOf(companion) == companion ? 1 : 0,
                readLink("/proc/" + std::to_string(companion) + "/fd/0").c_str(),
                holdsSocket(companion, status.st_ino) ? 1 : 0);
    const std::string unix = pathagenttest::readTextFile("/proc/net/unix");
    // The name is padded with NULs to the whole address, which /proc shows as '@'.
    std::printf("socketListed=%d\n", unix.find(" @" + handler->getSocketName() + "@") != std::string::npos ? 1 : 0);
    std::fflush(stdout);
    // A worker, which forks in its turn: it becomes a master, its child a worker.
    const pid_t worker = testsupport::forkChild([&clusterAgent] {
        const std::int32_t asChild = clusterAgent->getProcessType();
        const pid_t grandchild =
            testsupport::forkChild([&clusterAgent] { return clusterAgent->getProcessType() == agent::WORKER ? 0 : 1; });
        const std::int32_t asParent = clusterAgent->getProcessType();
        const bool grandchildWorker = testsupport::waitForChild(grandchild, std::chrono::seconds(10)).exitedWith(0);
        std::printf("worker=%s afterFork=%s grandchild=%s\n", agent::getProcessTypeName(asChild),
                    agent::getProcessTypeName(asParent), grandchildWorker ? "WORKER" : "other");
        std::fflush(stdout);
        return 0;
    });
    static_cast<void>(testsupport::waitForChild(worker, std::chrono::seconds(10)));
    // A worker that outlives this process until the file appears.
    const pid_t lingering = ::fork();
    if (lingering == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        for (int round = 0; round < 600 && ::access(releaseFile.c_str(), F_OK) != 0; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::_exit(0);
    }
    std::printf("companion=%d lingering=%d\n", static_cast<int>(companion), static_cast<int>(lingering));
    const std::string log = clusterAgent->logText();
    std::printf("resetLogged=%d companionLogged=%d\n",
                log.find("Resetting process type from WORKER to MASTER. Parent pid: ") != std::string::npos ? 1 : 0,
                log.find("MultiProcessHandler: Initialize Companion. pid(" + std::to_string(companion) +
                         ") processType(COMPANION)") != std::string::npos
                    ? 1
                    : 0);
    std::fflush(stdout);
    clusterAgent.reset();
    return 0;
}

int dead() {
    auto clusterAgent = makeClusterAgent();
    static_cast<void>(clusterAgent->initialize());
    clusterAgent->terminateIfRequested();
    agent::multiprocess::MultiProcessHandler* handler = clusterAgent->getConcreteMultiProcessHandler();
    const bool idle = handler->waitForCompanionInitialization(30000);
    const pid_t companion = handler->getCompanion()->getCompanionPid();
    ::kill(companion, SIGKILL);
    ::waitpid(companion, nullptr, 0);
    std::string message = "none";
    try {
        static_cast<void>(handler->waitForCompanionInitialization(0));
    } catch (const util::BaseException& error) {
        message = error.getMessage();
    }
    std::printf("idle=%d afterDeath=%s\n", idle ? 1 : 0, message.c_str());
    std::fflush(stdout);
    clusterAgent.reset();
    return 0;
}

int noFork() {
    const pid_t child = testsupport::forkChild([] {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
        agent::multiprocess::CompanionProcess companion(nullptr);
        try {
            if (companion.superviseChild()) ::_exit(3);
            std::printf("forked=1\n");
        } catch (const util::BaseException& error) {
            std::printf("refused=%s\n", error.getMessage().c_str());
        }
        std::fflush(stdout);
        return 0;
    });
    return testsupport::waitForChild(child, std::chrono::seconds(10)).exitedWith(0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "roles" && argc > 2) return roles(argv[2]);
    if (mode == "dead") return dead();
    if (mode == "nofork") return noFork();
    return 64;
}
