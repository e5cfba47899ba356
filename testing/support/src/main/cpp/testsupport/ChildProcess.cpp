/*
 * Starts child programs with posix_spawn, gathers their standard output and returns it with an
 * exit code. runChild goes through runProgram, while runShell is a shorter path without an input
 * pipe. Both read the output to its end before they reap the child, because a child that has
 * filled the pipe blocks until it is read. If a pipe or the spawn fails, the caller gets a
 * ChildResult that was never filled in.
 */
#include "testsupport/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "testsupport/TestPlaces.h"

namespace testsupport {

namespace {

// Reads the pipe to its end; calls atFirstLine once when a line is complete.
void collect(int fd, std::string& output, const std::function<void()>& atFirstLine) {
    // Without a callback it counts as already called, so the empty function is never invoked.
    bool called = !atFirstLine;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // End of file comes only when every write end is closed, so a grandchild that keeps the
        // output open keeps this loop waiting.
        if (count <= 0) break;
        output.append(buffer, static_cast<size_t>(count));
        if (!called && output.find('\n') != std::string::npos) {
            called = true;
            atFirstLine();
        }
    }
}

pid_t waitFor(pid_t pid, int* status) {
    pid_t got;
    do {
        got = waitpid(pid, status, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

std::string helperPath(const std::string& name) { return helperDirectory() + "/" + name; }

int exitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // The shell's convention: a child killed by signal 9 gives 137.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const std::function<void(pid_t)>& whileRunning) {
    if (arguments.empty()) return ChildResult();
    std::function<void(pid_t, const std::string&)> withOutput;
    // Capturing by reference works because runProgram makes the call before it returns.
    if (whileRunning) withOutput = [&whileRunning](pid_t pid, const std::string&) { whileRunning(pid); };
    return runProgram(arguments[0], arguments, environment, "", withOutput);
}

ChildResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const std::string& workingDirectory,
                       const std::function<void(pid_t, const std::string&)>& whileRunning) {
    ChildResult result;
    int out[2];
    int in[2];
    // O_CLOEXEC keeps the original descriptors out of the child; holding a write end of its own
    // input, it would never see that input end. The copies made by dup2 stay open.
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, collect() would never reach the end of the output.
    close(out[1]);
    close(in[0]);
    if (spawned != 0) {
        close(out[0]);
        close(in[1]);
        return result;
    }
    int input = in[1];
    auto closeInput = [&input] {
        // The -1 makes a second call harmless. The call after collect() is needed when the child
        // ended without a complete line.
        if (input >= 0) close(input);
        input = -1;
    };
    if (!whileRunning) closeInput();
    std::function<void()> atFirstLine;
    if (whileRunning) {
        atFirstLine = [&] {
            // The child's input is still open during the callback, so a child that reads until end
            // of input stays alive until closeInput().
            whileRunning(pid, result.output);
            closeInput();
        };
    }
    collect(out[0], result.output, atFirstLine);
    closeInput();
    close(out[0]);
    int status = 0;
    if (waitFor(pid, &status) == pid) result.exitCode = exitCodeOf(status);
    return result;
}

ChildResult runShell(const std::string& command) {
    ChildResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    // The shell inherits this process's environment and standard input, whereas runProgram passes
    // exactly the environment it is given.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return result;
    }
    collect(out[0], result.output, nullptr);
    close(out[0]);
    int status = 0;
    if (waitFor(pid, &status) == pid) result.exitCode = exitCodeOf(status);
    return result;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // "VmRSS:" is six characters; stol skips the blanks and stops before the unit, so "VmRSS:
        // 5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace testsupport
