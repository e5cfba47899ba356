// The dump log's header: the versions, the crash's identity and its process
// group, from the run's context. Main thread only.
#pragma once

#include "dumpproc/DumpContext.h"

namespace dumpproc {

// The version lines, the crash's identity and the process group of globalPid.
void dumpproc_writeDumpLogHeader(const DumpContext& context);

}  // namespace dumpproc
