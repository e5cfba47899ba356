// The Java crash report summary mode ("-summary <report>"): under the core
// mode's prevention and rate limit, summarises a crashed JVM's HotSpot or
// javacore report, copies it into the dump and crash-report directories and
// writes both summaries there. Main thread only.
#pragma once

#include <ctime>

#include "dumpproc/DumpContext.h"

namespace dumpproc {

// False only when the report's name is neither kind (then nothing is written).
// relevant is true on entry; cleared when the prevention or the rate limit
// skips the report.
[[nodiscard]] bool dumpproc_summarizeJavaReport(DumpContext& context, bool& relevant, const struct tm& startTime);

}  // namespace dumpproc
