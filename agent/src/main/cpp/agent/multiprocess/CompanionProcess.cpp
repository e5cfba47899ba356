/*
 * Both processes learn of each other by end of file alone, so each closes the pipe ends it does
 * not use right after the fork: a stray copy of a write end would keep the reader waiting.
 * superviseChild forks and has the child detached and its signals set up before it returns there.
 * The child's runIdle then closes the idle pipe, which wakes waitForIdle in the parent. SIGTERM
 * only sets a flag that runIdle checks between polls.
 */
#include "agent/multiprocess/CompanionProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/multiprocess/IMultiProcessHandler.h"
#include "util/AgentLog.h"
#include "util/BaseException.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace multiprocess {

namespace {

// The companion whose SIGTERM handler runs; set once in the child.
std::atomic<CompanionProcess*> terminateTarget{nullptr};

constexpr short END_EVENTS = POLLIN | POLLPRI | POLLHUP | POLLRDHUP;

// Whether fd becomes readable (or hangs up) within timeoutMillis; a closed end counts as ready.
bool endReady(int fd, int timeoutMillis) {
    if (fd < 0) return true;
    pollfd entry{fd, END_EVENTS, 0};
    int result;
    // Only a zero timeout is retried after a signal, as that poll cannot wait. A longer wait cut
    // short by a signal gives false, so runIdle gets back to its terminate flag at once.
    do {
        result = ::poll(&entry, 1, timeoutMillis);
    } while (result < 0 && errno == EINTR && timeoutMillis == 0);
    return result > 0;
}

}  // namespace

CompanionProcess::CompanionProcess(IMultiProcessHandler* handler)
    : handler_(handler), creatorPid_(::getpid()), companionPid_(0), terminateRequested_(false) {
    createPipe(parentPipe_);
    // The destructor does not run for a constructor that throws, so the first pipe is closed here.
    try {
        createPipe(idlePipe_);
    } catch (...) {
        closeEnd(parentPipe_.readEnd);
        closeEnd(parentPipe_.writeEnd);
        throw;
    }
}

CompanionProcess::~CompanionProcess() {
    // The exchange clears the target only if it is this object. It overwrites its first argument
    // on failure, hence the local copy.
    CompanionProcess* self = this;
    terminateTarget.compare_exchange_strong(self, nullptr);
    closeEnd(parentPipe_.readEnd);
    closeEnd(parentPipe_.writeEnd);
    closeEnd(idlePipe_.readEnd);
    closeEnd(idlePipe_.writeEnd);
    reapCompanion();
}

void CompanionProcess::reapCompanion() {
    // Only the creator is the companion's parent; a companion still running
    // is left alone (it outlives the master until the last worker ends).
    if (companionPid_ > 0 && ::getpid() == creatorPid_ && ::waitpid(companionPid_, nullptr, WNOHANG) == companionPid_) {
        // With the pid at 0 later calls do nothing, so a pid the system has given out again is not
        // waited for.
        companionPid_ = 0;
    }
}

void CompanionProcess::createPipe(Pipe& pipe) {
    int ends[2];
    // Close-on-exec makes a process that execs another program drop its copies, so that program
    // cannot hold off the end of file.
    if (::pipe2(ends, O_CLOEXEC) != 0) KESTROVA_THROW(util::BaseException, "Creating a pipe failed");
    pipe.readEnd = ends[0];
    pipe.writeEnd = ends[1];
}

// The -1 makes a second close harmless; otherwise it could hit an unrelated descriptor that got
// the same number since.
void CompanionProcess::closeEnd(int& end) {
    if (end >= 0) static_cast<void>(::close(end));
    end = -1;
}

bool CompanionProcess::superviseChild() {
    Pipe fresh;
    // Made before the old pipe is closed, so a failure here leaves the object as it was.
    createPipe(fresh);
    closeEnd(parentPipe_.readEnd);
    closeEnd(parentPipe_.writeEnd);
    parentPipe_ = fresh;
    const pid_t pid = ::fork();
    if (pid < 0) KESTROVA_THROW(util::BaseException, "Unable to fork");
    if (pid > 0) {
        companionPid_ = pid;
        // Without its own read end the parent gets POLLERR on the write end once the companion is
        // gone; without the idle write end it can see end of file there.
        closeEnd(parentPipe_.readEnd);
        closeEnd(idlePipe_.writeEnd);
        return false;
    }
    becomeBackgroundProcess();
    installSignalHandling();
    return true;
}

void CompanionProcess::becomeBackgroundProcess() {
    static_cast<void>(::setsid());
    util::AgentLog* log = handler_ != nullptr ? handler_->getLog() : nullptr;
    if (log != nullptr) log->discardBuffered();
    // /dev/null rather than closed: the next file the companion opens would
    // otherwise become its standard output.
    const int devNull = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        if (devNull >= 0) {
            static_cast<void>(::dup2(devNull, fd));
        } else {
            static_cast<void>(::close(fd));
        }
    }
    // If a standard descriptor was closed before, open may have returned 0, 1 or 2; that one is
    // now in use and must stay open.
    if (devNull > 2) static_cast<void>(::close(devNull));
    // The companion's own copy of the write end would keep the parent pipe from ever reading end
    // of file.
    closeEnd(parentPipe_.writeEnd);
    closeEnd(idlePipe_.readEnd);
    // The parent's listening sockets (its HTTP server, for one) stay with it.
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    for (rlim_t fd = 3; fd < limit.rlim_cur; ++fd) {
        struct stat status;
        if (::fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
        int accepting = 0;
        socklen_t length = sizeof(accepting);
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting != 0) {
            static_cast<void>(::close(static_cast<int>(fd)));
        }
    }
}

void CompanionProcess::installSignalHandling() {
    // Stored before the handler is installed, so that an early SIGTERM finds its target.
    terminateTarget.store(this);
    struct sigaction action {};
    action.sa_sigaction = &CompanionProcess::onTerminate;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    static_cast<void>(::sigaction(SIGTERM, &action, nullptr));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With SIGPIPE and SIGXFSZ ignored, a write to a broken connection or past the file size limit
    // fails with an error instead of ending the companion.
    for (int signal : {SIGHUP, SIGUSR1, SIGPIPE, SIGXFSZ}) static_cast<void>(::sigaction(signal, &ignore, nullptr));
}

void CompanionProcess::onTerminate(int signal, siginfo_t*, void*) {
    if (signal != SIGTERM) return;
    CompanionProcess* target = terminateTarget.load();
    if (target != nullptr) target->terminateRequested_.store(true);
}

void CompanionProcess::runIdle() {
    util::AgentLog* log = handler_ != nullptr ? handler_->getLog() : nullptr;
    const bool logged = handler_ != nullptr && handler_->isWorkerLogged();
    if (logged) KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "CompanionProcess (main-thread) is now in idle state.");
    closeEnd(idlePipe_.writeEnd);
    // Nothing is written to the parent pipe, so ready means end of file.
    while (!terminateRequested_.load()) {
        if (endReady(parentPipe_.readEnd, IDLE_POLL_MILLIS)) break;
    }
    if (logged) KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "CompanionProcess (main-thread) left idle state.");
}

bool CompanionProcess::waitForIdle(int timeoutMillis) {
    util::AgentLog* log = handler_ != nullptr ? handler_->getLog() : nullptr;
    const bool logged = handler_ != nullptr && handler_->isWorkerLogged();
    if (logged) KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "CompanionProcess begin wait up to: %d ms", timeoutMillis);
    // A companion that died also closed its idle end, so ready alone does not prove it idle; the
    // check below tells the two apart.
    const bool ready = endReady(idlePipe_.readEnd, timeoutMillis);
    // POLLERR on the write end: nobody holds the read end, the companion is gone.
    bool gone = parentPipe_.writeEnd < 0;
    if (!gone) {
        pollfd entry{parentPipe_.writeEnd, POLLERR, 0};
        gone = ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLERR) != 0;
    }
    if (gone) {
        reapCompanion();
        KESTROVA_THROW(util::BaseException, "Companion died or not started.");
    }
    if (logged) KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "CompanionProcess wait: %s", ready ? "true" : "false");
    return ready;
}

}  // namespace multiprocess
}  // namespace agent
