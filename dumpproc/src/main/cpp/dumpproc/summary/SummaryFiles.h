// The two "summary.txt" forms of a handled crash: the support-alert summary of
// a kept dump and the short crash-report summary. Key-value lines appended in
// text mode; an unopenable file is skipped silently. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "dumpproc/base/CrashSummary.h"

namespace dumpproc {

// Appends to "<directory>/summary.txt"; with no directory (null) to standard
// output.
void dumpproc_writeSummary(const CrashSummary& summary, const char* directory,
                           const std::vector<std::string>& summaryLines, const struct tm& startTime);
// Creates the directory (0777 before the umask) and appends the short form to
// its "summary.txt"; with a null or empty directory to standard output.
void dumpproc_writeCrashReportSummary(const CrashSummary& summary, const char* directory, const struct tm& startTime);
// The summed stat sizes of the directory's entries, "." and ".." included;
// subdirectories count by their own entry. 0 when it cannot be read.
uint64_t dumpproc_directorySize(const std::string& directory);

}  // namespace dumpproc
