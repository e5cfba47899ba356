// The names of this process's threads as the kernel shows them
// (/proc/self/task/*/comm), for tests of which threads run.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>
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

}  // namespace communicationtest
