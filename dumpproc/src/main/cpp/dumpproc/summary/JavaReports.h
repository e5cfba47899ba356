// The readers of a crashed JVM's own crash report: a HotSpot "hs_err" file or
// an IBM "javacore" file, each summarised into a CrashSummary. A report is
// read line by line up to a size cap; every scan is bounded by its buffer.
// Stateless; the main thread calls them.
#pragma once

#include <cstdio>
#include <string>

#include "dumpproc/base/CrashSummary.h"

namespace dumpproc {

enum JavaReportKind { JAVA_REPORT_HOTSPOT = 0, JAVA_REPORT_JAVACORE = 1, JAVA_REPORT_NONE = 2 };

// Bytes of a report that are read at most; the rest is ignored.
const size_t JAVA_REPORT_SIZE_LIMIT = 32 * 1024 * 1024;

// By the path's text: "hs_err_pid" or "hs_error" a HotSpot report, else
// "javacore" a javacore report.
JavaReportKind dumpproc_isJavaReportFile(const std::string& reportPath);
// Fill summary afresh from the report at path (opened "rt"); a file that
// cannot be opened leaves it empty but for agentType "java".
void dumpproc_parseHsErrFile(CrashSummary& summary, const std::string& path);
void dumpproc_parseJavacoreFile(CrashSummary& summary, const std::string& path);
// The same over an open stream (the fuzz targets read from memory).
void dumpproc_parseHsErrStream(CrashSummary& summary, std::FILE* stream);
void dumpproc_parseJavacoreStream(CrashSummary& summary, std::FILE* stream);

}  // namespace dumpproc
