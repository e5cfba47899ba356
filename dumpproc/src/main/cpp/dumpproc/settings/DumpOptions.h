// The option values of one run of the crash-dump program, filled from its
// command line. A plain record owned by the run; nextAppArguments points into
// the program's argument vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dumpproc {

struct DumpOptions {
    int pid = 0;
    int globalPid = 0;
    std::string processName;
    int signal = 0;
    int64_t coreSizeLimit = -1;
    std::string inputCoreFile;
    std::string kernelParameters;
    std::string sysroot;
    std::string outputDir;
    std::string outputBase;
    std::string reportFile;
    bool force = false;
    bool attach = false;
    int crashTid = 0;
    std::vector<std::string> summaryLines;
    // The words after "-a", ended by the argument vector's null entry; null
    // when "-a" is absent or the last word.
    char* const* nextAppArguments = nullptr;
    bool inproc = false;
    bool inprocText = false;
    bool inprocPrint = false;
    std::string suppressionConfig;
    // The program's whole argument vector, for a restart as another build.
    char* const* arguments = nullptr;
};

}  // namespace dumpproc
