// The names of this process's threads as the kernel shows them
// (/proc/self/task/*/comm), for tests of which threads run.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace communicationtest {

inline std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR* directory = opendir("/proc/self/task");
    if (directory == nullptr) return names;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    closedir(directory);
    return names;
}

inline bool hasThread(const std::string& name) {
    const std::vector<std::string> names = threadNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits up to 5 s until a thread of that name runs (present) or none does;
// a new thread names itself only once it runs.
inline bool waitForThread(const std::string& name, bool present) {
    for (int i = 0; i < 500; ++i) {
        if (hasThread(name) == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace communicationtest
