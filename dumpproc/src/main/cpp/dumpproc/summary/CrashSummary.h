// What the crash-dump program learned about one crash, printed by the summary
// files and read by the classification. A plain record owned by the run; an
// empty text means the fact is not known. One thread.
#pragma once

#include <cstdint>
#include <string>

namespace dumpproc {

struct CrashSummary {
    std::string executablePath;
    std::string faultLocation;
    std::string lastAgentFrame;
    std::string faultReason;
    std::string faultModulePath;
    std::string faultModuleVersion;
    std::string faultThread;
    std::string signal;
    std::string topJavaFrame;
    std::string agentType;
    std::string agentVersion;
    // Seconds since this process group's last dump; 0 when not known.
    uint64_t lastDumpTimeDiff = 0;
    bool appearsVemorRelevant = false;
    bool suppressed = false;
};

}  // namespace dumpproc
