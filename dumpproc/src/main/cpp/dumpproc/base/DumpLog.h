// The dump log: one text file per dump that records what happened during it,
// with its header (DumpLogHeader.h) and the thread list (CoreUnwinding.h). At
// most one is open at a time (process-wide); lines written while none is open
// go to standard output. Lines written into the file take their bytes from
// the run's budget (RunBudget.h); those past it are dropped.
// Main thread only, except dumpproc_dumpLogLine (whole lines from any thread).
#pragma once

#include <cstdarg>
#include <string>

namespace dumpproc {

// Closes a dump log still open and opens the path for appending (created 0666
// before the umask, never through a symbolic link; with exclusive set it must
// be new); false when it cannot.
[[nodiscard]] bool dumpproc_openDumpLog(const std::string& path, bool exclusive = false);
// The formatted text and a newline, flushed.
void dumpproc_dumpLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dumpproc_vdumpLogLine(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
void dumpproc_closeDumpLog();
// The dump log's descriptor while it is open, else -1.
int dumpproc_dumpLogDescriptor();
// In a child that holds no file of the run: its dump-log lines go to fd as
// "D <line>\n" (escaped already), for the parent to write.
void dumpproc_sendDumpLogLinesTo(int fd);
// The build's version text ("major.minor.revision.timestamp").
const char* dumpproc_buildVersionText();

}  // namespace dumpproc
