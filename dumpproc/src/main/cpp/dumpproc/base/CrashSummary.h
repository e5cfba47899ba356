// What the crash-dump program learned about one crash, printed by the summary
// files and read by the classification. A plain record owned by the run; an
// empty text means the fact is not known. One thread.
//
// Where a new summary key goes: a text fact learned about the crash (from the
// core, its unwinding or a report) is a std::string field here plus a row in
// each form of summary/SummaryFiles.cpp that prints it (ALERT_HEAD, ALERT_TAIL,
// CRASH_REPORT; optional when it may be unknown). A value of the run or the
// dump rather than of the crash (the alert time, the installer version, the
// dump's size), or one that is not text (appearsVemorRelevant,
// lastDumpTimeDiff), is a free line written where that form writes it.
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
