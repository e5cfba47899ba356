// Forks the companion out of the process that sets up the cluster and ties
// the two together with two pipes that never carry data: the companion learns
// that the master and its workers are gone when the parent pipe reads end of
// file, the master learns that the companion is idle when the idle pipe does.
// The child is made a background process: a session of its own, /dev/null as
// its standard descriptors, none of the parent's listening sockets. Owned by
// the multi-process handler; superviseChild and waitForIdle on the thread that
// sets up the cluster, runIdle on the companion's main thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

class CompanionProcess {
public:
    // How long one idle poll lasts before SIGTERM is checked again.
    static constexpr int IDLE_POLL_MILLIS = 100;

    // Throws util::BaseException "Creating a pipe failed".
    explicit CompanionProcess(IMultiProcessHandler* handler);
    // Closes every pipe end still open.
    ~CompanionProcess();
    CompanionProcess(const CompanionProcess&) = delete;
    CompanionProcess& operator=(const CompanionProcess&) = delete;

    // Forks: true in the companion, false in the parent. Throws
    // util::BaseException "Unable to fork" or "Creating a pipe failed".
    bool superviseChild();
    // In the companion: tells the parent it is idle, then waits until every
    // process holding the parent pipe has ended (or exec'd), or SIGTERM came.
    void runIdle();
    // In the parent: whether the companion became idle within the time.
    // Throws util::BaseException "Companion died or not started." when no
    // process holds the companion's end any more.
    [[nodiscard]] bool waitForIdle(int timeoutMillis);

    pid_t getCompanionPid() const { return companionPid_; }
    bool isTerminateRequested() const { return terminateRequested_.load(); }

private:
    struct Pipe {
        int readEnd = -1;
        int writeEnd = -1;
    };
    static void createPipe(Pipe& pipe);
    static void closeEnd(int& end);
    void becomeBackgroundProcess();
    void installSignalHandling();
    static void onTerminate(int signal, siginfo_t* info, void* context);
    // Collects an ended companion (the creator is its parent); never waits.
    void reapCompanion();

    IMultiProcessHandler* handler_;
    Pipe parentPipe_;
    Pipe idlePipe_;
    pid_t creatorPid_;
    pid_t companionPid_;
    std::atomic<bool> terminateRequested_;
};

}  // namespace multiprocess
}  // namespace agent
