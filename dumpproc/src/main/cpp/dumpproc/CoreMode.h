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
#include <optional>
#include <string>

#include "dumpproc/DumpContext.h"
#include "dumpproc/capture/DumpSizeEstimate.h"
#include "dumpproc/settings/DumpOptions.h"
#include "dumpproc/settings/DumpSettings.h"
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

// Why a run of the core mode makes no dump. The admission steps return it;
// dumpproc_handleCore acts on it in one place: the core is passed on, the
// group's time recorded where the group was computed and the rate limit let
// the crash through, and the short crash report written where a person owns
// the crash.
enum class Refusal {
    // Before any work: nothing more of the process is read.
    NO_PERSON,         // the process gone and no uid passed for it
    UNREAD_NAMESPACE,  // a root-made user namespace whose map was not read
    PROCESS_GONE,      // the process gone or replaced, its uid passed
    PERSON_SLOTS,      // the person's instance slots held
    MACHINE_SLOTS,     // the machine's instance slots held
    SLOTS_UNUSABLE,    // the slot file cannot be used
    // Once the group is computed.
    PREVENTED,          // "preventDump"
    RATE_LIMITED,       // the group was dumped recently
    QUIT_SIGNAL,        // signal 3
    DISK_SPACE,         // too little room for the dump
    NO_DUMP_DIRECTORY,  // no dump location configured
    DIRECTORY_TAKEN,    // the dump's stamped directory exists already
};

// The dump decision once the run holds its slots: logs the crash's line,
// computes the group (a child), then the rate limit and signal 3; the first
// refusal found, none for a crash to dump. (The dump tool's switch, the
// person and the slots come before, from the run itself.)
std::optional<Refusal> dumpproc_checkInstanceLimit(DumpContext& context, uint64_t& lastDumpAge);
// True when a dump is allowed: no "preventDump" and no dump of the group by
// the crash's owner in the last 1800 seconds. The time is recorded once the
// dump's core is written, or by a refusal the rate limit let through; never
// for a group that could not be computed.
[[nodiscard]] bool dumpproc_checkRateLimit(const DumpContext& context,
                                           const processgroupid::ProcessGroupIdResult& group, uint64_t& lastDumpAge);
// Records a dump written (its core, or a Java report's summary) for the rate
// limit of the crash's owner and group; nothing for a group that could not be
// computed.
void dumpproc_recordDump(const DumpContext& context);
// Replaces the program by its 32-bit build below the installation root when
// root owns it and nobody else can write it; returns only when it did not.
void dumpproc_reexec32(char* const* arguments);
// The run's first step in the core mode, before anything is made or anything
// of the process is read: with "disableDump" on, logs so (into "-out" or the
// configured log directory) and returns true; the run then ends with 0, its
// input unread.
[[nodiscard]] bool dumpproc_dumpToolDisabled(const DumpContext& context);
// Opens the program log of a core-mode run in its resolved log directory.
void dumpproc_openCoreModeLog(const DumpContext& context);
// The dump driver for a relevant crash; input is the opened core, limits
// the run's settings, read once as it starts.
void dumpproc_runCoreMode(DumpContext& context, int input, const DumpOptions& options, const DumpSizeEstimate& estimate,
                          const DumpSettings& limits, CoreModeOutcome& outcome);
// The short crash report of a crash that is not dumped.
void dumpproc_writeCrashReportOnly(DumpContext& context, uint64_t lastDumpAge, bool& isAgent);

}  // namespace dumpproc
