// Describes its own process with a technology::shared::Environment and prints
// the working-directory status ("status=<n>"), every property ("<key>=<value>",
// sorted) and their number ("count=<n>").
// Usage: EnvironmentHelper [--command-line <text>] [--deep <dir>] [--removed <dir>]
//   --deep <dir>     first moves into a new directory below dir whose path is longer than 4096 bytes
//   --removed <dir>  first moves into dir and removes it
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "technology/shared/Environment.h"

namespace {

const std::string STEP(200, 'd');

// Returns the number of levels entered, 0 on failure.
int enterDeepDirectory(const char* base) {
    if (chdir(base) != 0) return 0;
    int depth = 0;
    for (size_t length = std::strlen(base); length <= 4200; length += STEP.size() + 1, ++depth) {
        if (mkdir(STEP.c_str(), 0700) != 0 || chdir(STEP.c_str()) != 0) return 0;
    }
    return depth;
}

// Removes what enterDeepDirectory made, by relative steps (the whole path is
// too long for a path-based removal).
void leaveDeepDirectory(int depth) {
    for (; depth > 0; --depth) {
        if (chdir("..") != 0 || rmdir(STEP.c_str()) != 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    technology::shared::Environment environment(nullptr);
    int depth = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--command-line") == 0) {
            environment.setCommandLine(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--deep") == 0) {
            depth = enterDeepDirectory(argv[i + 1]);
            if (depth == 0) return 3;
        } else if (std::strcmp(argv[i], "--removed") == 0) {
            if (chdir(argv[i + 1]) != 0 || rmdir(argv[i + 1]) != 0) return 3;
        } else {
            return 2;
        }
    }
    std::printf("status=%d\n", environment.readWorkingDirectory());
    util::Properties* properties = environment.getProperties();
    if (properties == nullptr) {
        leaveDeepDirectory(depth);
        return 4;
    }
    std::map<std::string, std::string> sorted;
    properties->forEach([&sorted](const util::String& key, const util::String& value) {
        sorted[key.toStdString()] = value.toStdString();
    });
    for (const auto& entry : sorted) std::printf("%s=%s\n", entry.first.c_str(), entry.second.c_str());
    std::printf("count=%zu\n", sorted.size());
    leaveDeepDirectory(depth);
    return 0;
}
