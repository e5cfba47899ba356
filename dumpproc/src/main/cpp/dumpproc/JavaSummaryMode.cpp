/*
 * Turns one JVM crash report into summaries in two places, the run's dump directory and the
 * crash-report directory. The rate limit and the report's kind are settled before a directory is
 * claimed. The report is parsed once and its summary serves both places; lacking the first does
 * not stop the second.
 */
#include "dumpproc/JavaSummaryMode.h"

#include "dumpproc/CoreMode.h"
#include "dumpproc/DumpDirectories.h"
#include "dumpproc/DumpModes.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/summary/JavaReports.h"
#include "dumpproc/summary/SummaryFiles.h"

namespace dumpproc {

bool dumpproc_summarizeJavaReport(DumpContext& context, bool& relevant, const struct tm& startTime) {
    uint64_t lastDumpAge = 0;
    // The limit is not asked when relevant is already false. A skipped report still returns true,
    // since skipping is no error.
    relevant = relevant && dumpproc_checkRateLimit(context, context.group.get(), lastDumpAge);
    if (!relevant) return true;

    // The kind is known from the name alone: an unknown one leaves no empty
    // dump directory behind.
    const JavaReportKind kind = dumpproc_isJavaReportFile(context.reportFile);
    if (kind == JAVA_REPORT_NONE) return false;
    bool created = false;
    const bool outputReady =
        dumpproc_fitsDumpQuota(dumpproc_dumpOwnerOf(context), CRASH_REPORT_ESTIMATE, "write crash report") &&
        dumpproc_claimDirectory(context.outputDir, context.outputDirStamped, context.crashingUser, created);

    CrashSummary summary;
    if (kind == JAVA_REPORT_HOTSPOT) {
        dumpproc_parseHsErrFile(summary, context.reportFile);
    } else {
        dumpproc_parseJavacoreFile(summary, context.reportFile);
    }
    if (outputReady) {
        dumpproc_copyFileToDirectory(context.reportFile, context.outputDir);
        dumpproc_writeSummary(summary, context.outputDir.c_str(), context.summaryLines, startTime);
    }
    const std::string& reports = dumpproc_claimCrashReportDirectory(context);
    dumpproc_copyFileToDirectory(context.reportFile, reports);
    dumpproc_writeCrashReportSummary(summary, reports.c_str(), startTime);
    // One record covers both places, and either one being available is enough.
    if (outputReady || !reports.empty()) dumpproc_recordDump(context);
    return true;
}

// The relevant flag ends here, so a report held back by the rate limit returns true like a written
// one.
bool dumpproc_runSummaryMode(DumpContext& context) {
    bool relevant = true;
    return dumpproc_summarizeJavaReport(context, relevant, context.startTime);
}

}  // namespace dumpproc
