// Real cores for the unwinding and core-mode tests: a helper crashed by the
// kernel (where the core pattern leaves a plain "core" file in the working
// directory), or a gcore of a helper that waits.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace dumpproc_test {

struct CrashCore {
    std::string core;  // "" when no core was written
    int pid = 0;
    std::string helper;
    std::string reason;  // why there is no core
};

inline std::string firstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

// Crashes "UnwindCrasher <mode>" in the directory; the core is left there.
inline CrashCore kernelCrash(const std::string& mode, const std::string& directory) {
    CrashCore crash;
    crash.helper = testsupport::helperPath("UnwindCrasher");
    std::string pattern = firstLineOf(testsupport::readFile("/proc/sys/kernel/core_pattern"));
    if (pattern != "core") {
        crash.reason = "needs the kernel's core pattern \"core\" (a plain core file in the working folder), it is \"" +
                       pattern + "\"";
        return crash;
    }
    testsupport::ChildResult result = testsupport::runProgram(crash.helper, {crash.helper, mode}, {}, directory);
    const std::string marker = "crashing ";
    if (result.output.compare(0, marker.size(), marker) == 0)
        crash.pid = std::stoi(result.output.substr(marker.size()));
    std::string core = directory + "/core";
    if (::access(core.c_str(), R_OK) != 0) {
        crash.reason = "the kernel wrote no core here (exit " + std::to_string(result.exitCode) + ")";
        return crash;
    }
    crash.core = core;
    return crash;
}

// Starts "UnwindCrasher <mode>" (a waiting mode), takes a gcore of it into
// directory and calls use(pid, core) while it still runs.
inline bool withGcore(const std::string& mode, const std::string& directory,
                      const std::function<void(int, const std::string&)>& use) {
    std::string helper = testsupport::helperPath("UnwindCrasher");
    bool taken = false;
    testsupport::runProgram(helper, {helper, mode}, {}, directory, [&](pid_t pid, const std::string&) {
        std::string prefix = directory + "/gcore";
        if (testsupport::runShell("gcore -o " + prefix + " " + std::to_string(pid) + " >/dev/null 2>&1").exitCode !=
            0) {
            return;
        }
        taken = true;
        use(pid, prefix + "." + std::to_string(pid));
    });
    return taken;
}

}  // namespace dumpproc_test
