// The threads of this process as the kernel sees them, so that a test proves
// what a fixed sleep would only suggest: a thread about to make a call expected
// to block (a held lock, an unsignalled condition) takes its id first, and the
// test waits until the kernel reports that thread asleep; after a stop, no
// thread of a name is left to send anything. Any thread may call.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Eventually.h"

namespace testsupport {

inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True when the task whose /proc stat file is at path is asleep ("S").
inline bool statAsleep(const std::string& path) {
    std::ifstream stat(path);
    std::stringstream text;
    text << stat.rdbuf();
    const std::string line = text.str();
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// True when the thread of this process is asleep.
inline bool threadAsleep(pid_t threadId) { return statAsleep("/proc/self/task/" + std::to_string(threadId) + "/stat"); }

// Waits (up to the event deadline) until the other process, whose pid was
// stored in processId (0 until then), is asleep; false when it never was.
inline bool awaitProcessAsleep(const std::atomic<pid_t>& processId) {
    return eventually(
        [&] { return processId.load() != 0 && statAsleep("/proc/" + std::to_string(processId.load()) + "/stat"); });
}

// Waits (up to the event deadline) until the thread that stored its id in
// threadId (0 until then) is asleep; false when it never was.
inline bool awaitAsleep(const std::atomic<pid_t>& threadId) {
    return eventually([&] { return threadId.load() != 0 && threadAsleep(threadId.load()); });
}

// The ids of this process's threads with the name (as the kernel keeps it, at
// most 15 characters: util::osThreadName); false when /proc cannot be read.
inline bool threadIdsNamed(const std::string& name, std::vector<pid_t>& ids) {
    ids.clear();
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    ::closedir(tasks);
    return true;
}

// The number of this process's threads with the name; -1 when /proc cannot be read.
inline int threadsNamed(const std::string& name) {
    std::vector<pid_t> ids;
    return threadIdsNamed(name, ids) ? static_cast<int>(ids.size()) : -1;
}

// Waits (up to the event deadline) until a thread of the name exists and each
// one is asleep; false when that never was.
inline bool awaitAsleepNamed(const std::string& name) {
    return eventually([&] {
        std::vector<pid_t> ids;
        if (!threadIdsNamed(name, ids) || ids.empty()) return false;
        for (pid_t id : ids) {
            if (!threadAsleep(id)) return false;
        }
        return true;
    });
}

}  // namespace testsupport
