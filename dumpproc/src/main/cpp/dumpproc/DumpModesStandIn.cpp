// Stand-ins for the hand-run modes until they land (the Java crash report
// summary and the in-process store dumps): each reports that the mode is not
// available in this build.
#include "dumpproc/DumpModes.h"
#include "dumpproc/DumpProcLog.h"

namespace dumpproc {

bool dumpproc_runSummaryMode(DumpContext& /*context*/) {
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "The summary mode is not available in this build");
    return false;
}

bool dumpproc_runStoreMode(DumpContext& /*context*/, const DumpOptions& /*options*/) {
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "The in-process store modes are not available in this build");
    return false;
}

}  // namespace dumpproc
