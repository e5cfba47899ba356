// Where the OS layer tests find their fixture trees standing in for /proc,
// /sys and /etc, and how they read what their namespace helpers report.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "testsupport/TestPlaces.h"

namespace ostest {

// True when `unshare <flags>` can start a process here (unprivileged
// namespaces may be switched off).
inline bool unshareWorks(const char* flags) {
    return std::system((std::string("unshare ") + flags + " true >/dev/null 2>&1").c_str()) == 0;
}

// The "key=value" lines of a helper's output; a repeated key collects its
// values, one per line.
inline std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string& value = values[line.substr(0, equals)];
        value += (value.empty() ? "" : "\n") + line.substr(equals + 1);
    }
    return values;
}

inline std::string dataDir() { return testsupport::testDataPath("osapi"); }

}  // namespace ostest
