// Runs a helper program as a child process with exactly the given environment
// and collects its standard output. For tests only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    int exitCode = -1;
    std::string output;
};

inline std::string helperPath(const std::string& name) { return std::string(KESTROVA_TEST_HELPERS) + "/" + name; }

// whileRunning, when given, is called with the child's pid after its first line
// of output arrived; the child's standard input stays open until it returns.
inline ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                            const std::function<void(pid_t)>& whileRunning = nullptr) {
    ChildResult result;
    int out[2], in[2];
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
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int status = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    if (status != 0) {
        close(out[0]);
        close(in[1]);
        return result;
    }
    char buffer[4096];
    bool called = whileRunning == nullptr;
    if (called) {
        close(in[1]);
        in[1] = -1;
    }
    for (;;) {
        ssize_t count = read(out[0], buffer, sizeof buffer);
        if (count <= 0) break;
        result.output.append(buffer, static_cast<size_t>(count));
        if (!called && result.output.find('\n') != std::string::npos) {
            called = true;
            whileRunning(pid);
            close(in[1]);
            in[1] = -1;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);
    result.exitCode = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return result;
}

inline std::string readFile(const std::string& path) {
    std::string content;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(count));
    close(fd);
    return content;
}
