// The per-run context of the crash-dump program: the crash's identity and the
// run's requests from the command line and the dump switches, and the
// directories resolved for the run. Owned by the run; one thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace dumpproc {

struct DumpContext {
    struct tm startTime = {};
    int globalPid = 0;
    int pid = 0;
    int signal = 0;
    std::string processName;
    std::string sysroot;
    std::string outputBase;
    std::string outputDir;
    std::string reportFile;
    std::string suppressionConfig;
    std::vector<std::string> summaryLines;
    bool prevent = false;
    bool force = false;
    bool remove = false;
    // Resolved by dumpproc_resolveDirectories.
    std::string logDirectory;
};

}  // namespace dumpproc
