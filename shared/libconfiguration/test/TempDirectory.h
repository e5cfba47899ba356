// A fresh directory below the system's temporary directory, removed with its
// content when the test ends. For tests only.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/Path.h"

class TempDirectory {
public:
    TempDirectory() {
        char pattern[] = "/tmp/kestrova-config-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
        if (!path.empty()) chmod(path.c_str(), 0755);
    }
    ~TempDirectory() {
        // Clean-up after a test: a leftover is no failure of the test.
        if (!path.empty()) static_cast<void>(util::Path::removeRecursive(path));
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // Creates a directory below this one with exactly the given mode.
    std::string makeDirectory(const std::string& name, mode_t mode) const {
        std::string dir = path + "/" + name;
        mkdir(dir.c_str(), mode);
        chmod(dir.c_str(), mode);
        return dir;
    }

    std::string path;
};
