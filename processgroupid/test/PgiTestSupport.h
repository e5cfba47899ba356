// Test support of the process-group tests: a recording log sink, a scratch
// directory and a child-process runner with crafted argv, environment and
// working directory. For tests only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "processgroupid/ProcessGroupIdLog.h"

// Records every line of the library's log while it lives.
class RecordingSink {
public:
    // The sink hands its own address to the log as callback context, so it must stay where it was
    // built; that is why copying is deleted.
    RecordingSink() { processgroupid::processgroupid_setLogCallbacks(nullptr, &RecordingSink::record, this); }
    // Clears the registration before lines_ goes away; otherwise a later log line would be
    // recorded through a dangling pointer.
    ~RecordingSink() { processgroupid::processgroupid_setLogCallbacks(nullptr, nullptr, nullptr); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    bool has(int level, const std::string& text) const {
        for (const auto& line : lines_) {
            if (line.first == level && line.second == text) return true;
        }
        return false;
    }
    // compare clamps to the line's length, so a line shorter than the prefix does not match; an
    // empty prefix matches any line of that level.
    bool hasPrefix(int level, const std::string& prefix) const {
        for (const auto& line : lines_) {
            if (line.first == level && line.second.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }
    const std::vector<std::pair<int, std::string>>& lines() const { return lines_; }

private:
    // Static because the log takes a plain function pointer; the sink comes back through context,
    // and the text is copied into a string.
    static void record(int level, const char* text, void* context) {
        static_cast<RecordingSink*>(context)->lines_.emplace_back(level, text);
    }
    std::vector<std::pair<int, std::string>> lines_;
};

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and its
        // result points into it; path_ takes a copy before the array goes out of scope.
        char pattern[] = "/tmp/kestrova-pgi-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~ScratchDir() {
        // An empty path means that no directory was made, so there is nothing to remove.
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& content) const {
        std::string file = path_ + "/" + name;
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            size_t done = 0;
            // A single write may take fewer bytes than asked: with 10 bytes and 4 taken, the next
            // round writes 6 from offset 4. An error ends the loop, and the path is still
            // returned.
            while (done < content.size()) {
                ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(fd);
        }
        return file;
    }
    std::string makeDirectory(const std::string& name) const {
        std::string dir = path_ + "/" + name;
        mkdir(dir.c_str(), 0755);
        return dir;
    }

private:
    std::string path_;
};

inline std::string helperPath(const std::string& name) { return std::string(KESTROVA_TEST_HELPERS) + "/" + name; }

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string readWholeFile(const std::string& path) {
    std::string content;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    char buffer[65536];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(count));
    close(fd);
    return content;
}

// exitCode stays -1 when a pipe or the spawn fails. Only standard output is collected; standard
// error goes wherever the test's own goes.
struct ChildResult {
    int exitCode = -1;
    std::string output;
};

// Starts program with exactly these arguments (argv[0] included), environment
// and working directory. whileRunning, when given, is called with the child's
// pid and its output so far once the first line arrived; the child's standard
// input stays open until it returns.
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& workingDirectory = "",
                            const std::function<void(pid_t, const std::string&)>& whileRunning = nullptr) {
    ChildResult result;
    int out[2], in[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes at 0
    // and 1 stay open. Without it the child would hold a write end of its own standard input and
    // never read its end.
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
    std::vector<char*> argv, envp;
    // The pointers borrow the callers' strings, which stay alive throughout the spawn; the
    // const_cast only satisfies the signature.
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int status = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends: while out[1] is open here, the read
    // loop below would never see the end of the output.
    close(out[1]);
    close(in[0]);
    if (status != 0) {
        close(out[0]);
        close(in[1]);
        return result;
    }
    // With no callback, standard input is closed at once, so a child that reads it sees its end
    // immediately.
    bool called = whileRunning == nullptr;
    if (called) {
        close(in[1]);
        in[1] = -1;
    }
    char buffer[65536];
    for (;;) {
        ssize_t count = read(out[0], buffer, sizeof buffer);
        if (count <= 0) break;
        result.output.append(buffer, static_cast<size_t>(count));
        // Looks for the newline in everything collected, since a line may arrive in several reads.
        // The callback may therefore see more than one line, and a child that prints no newline
        // never triggers it.
        if (!called && result.output.find('\n') != std::string::npos) {
            called = true;
            whileRunning(pid, result.output);
            close(in[1]);
            in[1] = -1;
        }
    }
    // Still open when the output ended before a newline came. It has to be closed before waitpid,
    // or a child waiting for the end of its input would block both sides.
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);
    // A normal exit gives its own code, such as 3; a death by signal gives 128 plus the number, so
    // SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return result;
}
