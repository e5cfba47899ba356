#include "dumpproc/base/DumpLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"
#include "kestrova/BuildVersion.h"

namespace dumpproc {

namespace {

FILE* dumpLog = nullptr;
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
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | (exclusive ? O_EXCL : 0) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return false;
    dumpLog = ::fdopen(fd, "a");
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
        (void)dumpproc_writeAll(linePipe, sent.data(), sent.size());
        return;
    }
    // The file's lines are the run's bytes too.
    if (dumpLog != nullptr && !dumpproc_takeBudgetForLine(text.size() + 1)) return;
    FILE* target = dumpLog != nullptr ? dumpLog : stdout;
    // The live capture's producer thread logs too: one line stays whole.
    flockfile(target);
    std::fwrite(text.data(), 1, text.size(), target);
    std::fputc('\n', target);
    std::fflush(target);
    funlockfile(target);
}

int dumpproc_dumpLogDescriptor() { return dumpLog != nullptr ? ::fileno(dumpLog) : -1; }

void dumpproc_sendDumpLogLinesTo(int fd) {
    // The file's descriptor went with the child's others: the stream is
    // dropped without a flush or close.
    dumpLog = nullptr;
    linePipe = fd;
}

void dumpproc_closeDumpLog() {
    if (dumpLog == nullptr) return;
    std::fclose(dumpLog);
    dumpLog = nullptr;
}

}  // namespace dumpproc
