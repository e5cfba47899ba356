// The modes a run of the crash-dump program dispatches to, and the resolution
// of its directories. Called once by dumpproc_run on the main thread.
#pragma once

#include "dumpproc/DumpContext.h"
#include "dumpproc/settings/DumpOptions.h"

namespace dumpproc {

// Computes the crashed process's group (in a child with the user's rights)
// and creates the crash-relevant-files filter from its input.
void dumpproc_identifyCrash(DumpContext& context);
// Fills the context's directories from the command line and the settings,
// creating the dump base directories.
void dumpproc_resolveDirectories(DumpContext& context);
// The Java crash report summary: true when summarised or skipped on purpose.
[[nodiscard]] bool dumpproc_runSummaryMode(DumpContext& context);
// The in-process store modes; the log is open in the log directory. True when
// the store was written.
[[nodiscard]] bool dumpproc_runStoreMode(DumpContext& context, const DumpOptions& options);
// The core-pattern handler (CoreMode.h); returns the program's exit status.
int dumpproc_handleCore(DumpContext& context, const DumpOptions& options);

}  // namespace dumpproc
