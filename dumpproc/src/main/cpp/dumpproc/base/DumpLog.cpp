#include "dumpproc/base/DumpLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/base/RunFile.h"
#include "kestrova/BuildVersion.h"
#include "util/LockGuard.h"
#include "util/StdMutex.h"

namespace dumpproc {

namespace {

// The open dump log. The live capture's producer thread logs too: one line
// stays whole. Reentrant: the line that ends a dump past its budget is
// written from within the write that passed it.
util::StdRecursiveMutex dumpLogLock;
// It holds its directory while it is open.
std::unique_ptr<RunFile> dumpLog KESTROVA_GUARDED_BY(dumpLogLock);
// In a child: the pipe its dump-log lines go to; -1 otherwise.
int linePipe = -1;

#define DUMPPROC_STRINGIFY_(x) #x
#define DUMPPROC_STRINGIFY(x) DUMPPROC_STRINGIFY_(x)
const char BUILD_VERSION_TEXT[] = DUMPPROC_STRINGIFY(KESTROVA_VERSION_MAJOR) "." DUMPPROC_STRINGIFY(
    KESTROVA_VERSION_MINOR) "." DUMPPROC_STRINGIFY(KESTROVA_VERSION_REVISION) "." KESTROVA_VERSION_TIMESTAMP;

}  // namespace

const char* dumpproc_buildVersionText() { return BUILD_VERSION_TEXT; }

bool dumpproc_openDumpLog(const std::string& path, bool exclusive) {
    dumpproc_closeDumpLog();
    util::LockGuard guard(dumpLogLock);
    // Its lines take from the run's budget, the line that ends a dump from the room kept for it.
    auto file = std::make_unique<RunFile>(path, RunFile::Charge::RUN_LINES);
    if (!file->open(exclusive ? RunFile::Creation::NEW : RunFile::Creation::APPEND, 0666)) return false;
    file->keep();
    dumpLog = std::move(file);
    return true;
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
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    // The blank lines the format itself begins with stay; everything else of
    // the line, the values from the crashed process above all, is escaped.
    size_t blank = 0;
    while (format[blank] == '\n' && blank < text.size()) ++blank;
    text = text.substr(0, blank) + dumpproc_escapeControl(text.substr(blank));

    // A child's lines go to its parent, which writes them.
    if (linePipe >= 0) {
        // Leading blank lines cross as empty lines of their own.
        std::string sent;
        for (size_t at = 0; at < blank; ++at) sent += "D \n";
        sent += "D " + text.substr(blank) + "\n";
        (void)dumpproc_sendAll(linePipe, sent.data(), sent.size());
        return;
    }
    text += '\n';
    util::LockGuard guard(dumpLogLock);
    if (dumpLog) {
        // The file's lines are the run's bytes too: one past the budget is dropped.
        (void)dumpLog->write(text.data(), text.size());
        return;
    }
    flockfile(stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}

int dumpproc_dumpLogDescriptor() {
    util::LockGuard guard(dumpLogLock);
    return dumpLog ? dumpLog->descriptor() : -1;
}

void dumpproc_sendDumpLogLinesTo(int fd) {
    util::LockGuard guard(dumpLogLock);
    // The file's descriptors (its directory's too) went with the child's
    // others: they are given up without a close.
    if (dumpLog) (void)dumpLog.release();
    linePipe = fd;
}

void dumpproc_closeDumpLog() {
    util::LockGuard guard(dumpLogLock);
    if (dumpLog) (void)dumpLog->close();
    dumpLog.reset();
}

}  // namespace dumpproc
