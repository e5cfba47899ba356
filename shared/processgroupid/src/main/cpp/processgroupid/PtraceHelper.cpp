/*
 * Brings a process to a halt under ptrace so that its memory can be read, and releases it again.
 * Attaching only requests the stop, so the code polls waitpid until the stop is reported, handing
 * other signals on meanwhile. Attach, wait and detach must all run on the same thread, because
 * ptrace ties the target to the thread that attached.
 */
#include "processgroupid/PtraceHelper.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "processgroupid/ProcessGroupIdLog.h"

namespace processgroupid {

namespace {

// 250 rounds of 20000 microseconds limit the sleeping to about 5 seconds.
const int WAIT_ROUNDS = 250;
const useconds_t WAIT_ROUND_MICROSECONDS = 20000;

}  // namespace

bool ptracehelper_attachAndWait(pid_t pid) {
    char link[64];
    char executable[4096];
    std::snprintf(link, sizeof link, "/proc/%i/exe", pid);
    ssize_t length = ::readlink(link, executable, sizeof executable - 1);
    executable[length > 0 ? length : 0] = '\0';
    if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) {
        // Saved before logging, which may change errno.
        int error = errno;
        processgroupid_log(PGI_LOG_INFO, "ptracehelper_attachAndWait(%i): ptrace failed: %i (%s)", pid, error,
                           executable);
        return false;
    }
    for (int round = 0; round < WAIT_ROUNDS; ++round) {
        int status = 0;
        // WNOHANG keeps a target that never stops from blocking the caller. __WALL accepts threads
        // and processes alike.
        pid_t changed = ::waitpid(pid, &status, __WALL | WNOHANG | WUNTRACED);
        if (changed == 0) {
            ::usleep(WAIT_ROUND_MICROSECONDS);
            continue;
        }
        if (changed < 0) {
            int error = errno;
            if (error == EINTR) continue;
            processgroupid_log(error == ESRCH ? PGI_LOG_INFO : PGI_LOG_SEVERE,
                               "ptracehelper_attachAndWait(%i): waitpid failed: %i (%s)", pid, error, executable);
            ptracehelper_detach(pid);
            return false;
        }
        if (changed != pid) {
            processgroupid_log(PGI_LOG_SEVERE, "ptracehelper_attachAndWait(%i): result(%i) != pid(%i)", pid, changed,
                               pid);
            ptracehelper_detach(pid);
            return false;
        }
        // The target is gone, so there is nothing left to detach.
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            processgroupid_log(PGI_LOG_INFO, "ptracehelper_attachAndWait(%i): exited or signaled: %i", pid, status);
            return false;
        }
        if (WIFSTOPPED(status)) {
            int signal = WSTOPSIG(status);
            if (signal == SIGSTOP || signal == SIGTRAP) return true;
            // The target had this signal pending ahead of the stop; without passing it on, the
            // signal would be lost to it.
            processgroupid_log(PGI_LOG_DEBUG, "ptracehelper_attachAndWait(%i): passing signal: %i", pid, signal);
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
        }
    }
    processgroupid_log(PGI_LOG_INFO, "ptracehelper_attachAndWait(%i): did not get SIGSTOP", pid);
    ptracehelper_detach(pid);
    return false;
}

// The last argument is the signal to deliver, and null means none, so the stop signal is dropped
// and the target runs on.
void ptracehelper_detach(pid_t pid) { ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr); }

}  // namespace processgroupid
