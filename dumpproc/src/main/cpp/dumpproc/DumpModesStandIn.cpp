// Stand-ins until the modes land: each names the log directory as the run's
// output directory or the configured one, and reports that the mode is not
// available in this build.
#include "dumpproc/DumpModes.h"
#include "dumpproc/DumpProcLog.h"
#include "dumpproc/DumpSettings.h"

namespace dumpproc {

void dumpproc_resolveDirectories(DumpContext& context) {
    if (!context.outputDir.empty()) {
        context.logDirectory = context.outputDir;
        return;
    }
    ConfigText logDir = dumpproc_readConfigString("[general]", "logDir");
    if (logDir) context.logDirectory = logDir.get();
}

bool dumpproc_runSummaryMode(DumpContext& /*context*/) {
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "The summary mode is not available in this build");
    return false;
}

bool dumpproc_runStoreMode(DumpContext& /*context*/, const DumpOptions& /*options*/) {
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "The in-process store modes are not available in this build");
    return false;
}

int dumpproc_runCoreMode(DumpContext& context, const DumpOptions& /*options*/) {
    if (!context.logDirectory.empty()) dumpproc_openLog(context.logDirectory.c_str());
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "The core mode is not available in this build (pid %i)",
                 context.pid);
    dumpproc_closeLog();
    return 0;
}

}  // namespace dumpproc
