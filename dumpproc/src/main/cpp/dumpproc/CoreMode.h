// The core mode: the kernel's core-pattern handler. It decides whether a crash
// deserves a dump (configuration switches, instance limit, rate limit, signal,
// disk space), keeps the compressed core, the libraries archive, the
// crash-relevant files, the dump log and the summary of a crash that concerns
// the agent, writes a short crash report otherwise, and passes the core on to
// the earlier handler unless the dump tool is disabled (a run that makes no
// dump as well, whatever refused it). Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "dumpproc/DumpContext.h"
#include "dumpproc/capture/DumpSizeEstimate.h"
#include "dumpproc/settings/DumpOptions.h"
#include "processgroupid/ProcessGroupIdTypes.h"

namespace dumpproc {

// What the dump driver reports back to the core-mode sequence.
struct CoreModeOutcome {
    // "" when no dump log was written.
    std::string dumpLogPath;
    bool isAgent = false;
    bool directoryCreated = false;
    bool kept = true;
};

// Clears relevant when the run holds no instance slot of the crash's owner or
// of the machine (context.instanceSlots), for the rate limit and for signal
// 3, and gives the age of a recent dump of the owner's group. The group is
// computed (a child) only after the instance limit let the crash through or a
// dump is forced. (The dump tool's switch is read before, by the run itself.)
void dumpproc_checkInstanceLimit(DumpContext& context, bool& relevant, uint64_t& lastDumpAge);
// True when a dump is allowed: no "preventDump" and no dump of the group by
// the crash's owner in the last 1800 seconds. The time is recorded only once
// the dump's core is written, and never for a group that could not be
// computed.
[[nodiscard]] bool dumpproc_checkRateLimit(const DumpContext& context,
                                           const processgroupid::ProcessGroupIdResult& group, uint64_t& lastDumpAge);
// Records a dump written (its core, or a Java report's summary) for the rate
// limit of the crash's owner and group; nothing for a group that could not be
// computed.
void dumpproc_recordDump(const DumpContext& context);
// Replaces the program by its 32-bit build below the installation root when
// root owns it and nobody else can write it; returns only when it did not.
void dumpproc_reexec32(char* const* arguments);
// The dump driver for a relevant crash; input is the opened core.
void dumpproc_runCoreMode(DumpContext& context, int input, const DumpOptions& options, const DumpSizeEstimate& estimate,
                          CoreModeOutcome& outcome);
// The short crash report of a crash that is not dumped.
void dumpproc_writeCrashReportOnly(DumpContext& context, uint64_t lastDumpAge, bool& isAgent);

}  // namespace dumpproc
