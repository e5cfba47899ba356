// The per-run context of the crash-dump program: the crash's identity and the
// run's requests from the command line and the dump switches, the directories
// resolved for the run and the crash-relevant-files filter. Owned by the run;
// one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dumpproc/tree/ICrashRelevantFilesFilter.h"
#include "processgroupid/OwnedResult.h"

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
    // Empty when "-out" or "-outbase" was given.
    std::string crashReportDir;
    // outputDir and crashReportDir are stamped names this run must create
    // itself; an existing one is never written into.
    bool outputDirStamped = false;
    bool crashReportDirStamped = false;
    // Set once the crash-report directory was created (or given up).
    bool crashReportDirClaimed = false;
    // This run created outputDir (the crash-report directory may be the same
    // one, when both bases are configured alike).
    bool outputDirCreated = false;
    // The person who owns the crash (dumpproc_findCrashOwner): its crashes,
    // under any of its uids, use up its own instance slots, dump share, rate
    // limit and children's id.
    uid_t crashingUser = 65534;
    // Whether anything named the person (see dumpproc_personOf): a core-mode
    // run without one is refused before any work.
    bool personKnown = false;
    // No person because the map of the crash's root-made user namespace was
    // not read.
    bool namespaceUnread = false;
    // The kernel's run found the process gone or replaced
    // (dumpproc_holdCrashedProcess): nothing of it is read, its core is only
    // passed on.
    bool processGone = false;
    // The key of the run's slots for passing a core on (dumpproc_forwardKeyOf).
    uint64_t forwardKey = 1ULL << 32;
    // The "-sysroot" value as given.
    std::string sysrootOption;
    // The process group of globalPid, computed once (dumpproc_identifyCrash):
    // with the context in the summary and store modes, after the instance
    // limit in the core mode; all zero until then.
    processgroupid::OwnedResult group;
    // Created with the group, from globalPid, its group's type and the
    // "-sysroot" value.
    std::unique_ptr<ICrashRelevantFilesFilter> filesFilter;
};

}  // namespace dumpproc
