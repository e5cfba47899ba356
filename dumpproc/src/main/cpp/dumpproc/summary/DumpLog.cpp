/*
 * Writes the dump's readable log, one escaped line at a time, to a file opened for it or, while
 * none is open, to standard output. One file-wide stream pointer holds the choice: opening
 * replaces it, closing clears it. The header and the thread list go through the same line writer,
 * so their values are escaped and flushed like any other line. No lock guards the pointer itself,
 * so the log must not be opened or closed while another thread may be writing a line.
 */
#include "dumpproc/summary/DumpLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dumpproc/tree/DumpPaths.h"
#include "dumpproc/unwinding/AgentIdentity.h"
#include "kestrova/BuildVersion.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"

namespace dumpproc {

namespace {

FILE* dumpLog = nullptr;

// Two steps are needed because # does not expand its argument: the outer macro expands the version
// macro first, so a major version of 3 gives "3" and not the macro's name.
#define DUMPPROC_STRINGIFY_(x) #x
#define DUMPPROC_STRINGIFY(x) DUMPPROC_STRINGIFY_(x)
const char BUILD_VERSION_TEXT[] = DUMPPROC_STRINGIFY(KESTROVA_VERSION_MAJOR) "." DUMPPROC_STRINGIFY(
    KESTROVA_VERSION_MINOR) "." DUMPPROC_STRINGIFY(KESTROVA_VERSION_REVISION) "." KESTROVA_VERSION_TIMESTAMP;

}  // namespace

const char* dumpproc_buildVersionText() { return BUILD_VERSION_TEXT; }

bool dumpproc_openDumpLog(const std::string& path, bool exclusive) {
    // The old log is closed first, so after a failed open there is no log file and lines go to
    // standard output.
    dumpproc_closeDumpLog();
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | (exclusive ? O_EXCL : 0) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    dumpLog = ::fdopen(fd, "a");
    // Without a stream nothing else owns the descriptor; after a successful fdopen, fclose closes
    // it.
    if (dumpLog == nullptr) ::close(fd);
    return dumpLog != nullptr;
}

void dumpproc_dumpLogLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    dumpproc_vdumpLogLine(format, arguments);
    va_end(arguments);
}

void dumpproc_vdumpLogLine(const char* format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    // The first pass only measures and uses up the argument list, so the second pass prints from
    // the copy. A format error gives a negative length and an empty line.
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    // The blank lines the format itself begins with stay; everything else of
    // the line, the values from the crashed process above all, is escaped.
    size_t blank = 0;
    while (format[blank] == '\n' && blank < text.size()) ++blank;
    text = text.substr(0, blank) + dumpproc_escapeControl(text.substr(blank));

    FILE* target = dumpLog != nullptr ? dumpLog : stdout;
    // The live capture's producer thread logs too: one line stays whole.
    flockfile(target);
    std::fwrite(text.data(), 1, text.size(), target);
    std::fputc('\n', target);
    std::fflush(target);
    funlockfile(target);
}

// The stream keeps ownership of the descriptor: a caller must not close it. It is -1 while lines
// go to standard output.
int dumpproc_dumpLogDescriptor() { return dumpLog != nullptr ? ::fileno(dumpLog) : -1; }

void dumpproc_closeDumpLog() {
    if (dumpLog == nullptr) return;
    std::fclose(dumpLog);
    dumpLog = nullptr;
}

void dumpproc_writeDumpLogHeader(const DumpContext& context) {
    dumpproc_dumpLogLine("dumpproc version %s, installer version %s", BUILD_VERSION_TEXT,
                         dumpproc_getInstallerVersion().c_str());
    // "UTC" is fixed text and nothing is converted here, so startTime must already be in UTC.
    // struct tm counts years from 1900 and months from 0: 124 and 0 print as 2024-01.
    const struct tm& time = context.startTime;
    const char* signalText = strsignal(context.signal);
    dumpproc_dumpLogLine(
        "%d-%02d-%02d %02d:%02d:%02d UTC: Application '%s', inner pid '%d', outer pid '%d', "
        "signal: '%s' (%d)",
        time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec,
        context.processName.c_str(), context.pid, context.globalPid, signalText != nullptr ? signalText : "",
        context.signal);
    const processgroupid::ProcessGroupIdResult& group = context.group.get();
    dumpproc_dumpLogLine("process group ID:            0x%016lx", static_cast<unsigned long>(group.groupId));
    dumpproc_dumpLogLine("process group instance ID:   0x%016lx", static_cast<unsigned long>(group.groupInstanceId));
    // The precision bounds the read to the array, so a name that fills it needs no terminator.
    dumpproc_dumpLogLine("process group Name:          %.*s", static_cast<int>(sizeof group.groupName),
                         group.groupName);
}

void dumpproc_listThreads(const std::vector<Thread>& threads) {
    dumpproc_dumpLogLine("\nthreadCount: %i", static_cast<int>(threads.size()));
    int number = 0;
    for (const Thread& thread : threads) {
        dumpproc_dumpLogLine("thread: %i - stack range: %p-%p, size: %i kB%s", number++,
                             reinterpret_cast<void*>(thread.stackLow), reinterpret_cast<void*>(thread.stackHigh),
                             static_cast<int>(thread.stackSize / 1024), thread.stackOverflow ? ", STACK OVERFLOW" : "");
        for (const StackFrame& frame : thread.frames) {
            dumpproc_dumpLogLine("  0x%016lx 0x%016lx %s!%s+0x%x", static_cast<unsigned long>(frame.sp),
                                 static_cast<unsigned long>(frame.ip),
                                 processgroupid::pgiutil_baseName(frame.module.c_str()), frame.function.c_str(),
                                 static_cast<unsigned>(frame.offset));
        }
        // The frames found before the failure are already listed above this note.
        if (thread.endCode < 0) dumpproc_dumpLogLine("  (further unwinding failed, error: %i)", thread.endCode);
    }
}

}  // namespace dumpproc
