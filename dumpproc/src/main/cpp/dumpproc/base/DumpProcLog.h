// The program log "vemordumpproc.log" of the crash-dump program: one line per
// write system call on a file reopened for every line, so that concurrent dump
// processes append whole lines. Process-wide state; any thread may log.
#pragma once

#include <cstdarg>

namespace dumpproc {

enum DumpLogLevel { LOG_NONE = 0, LOG_SEVERE = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG = 4 };

enum DumpLogComponent {
    COMPONENT_GENERAL = 0,
    COMPONENT_HOOKING,
    COMPONENT_DEPLOYMENT,
    COMPONENT_JVM,
    COMPONENT_SHM,
    COMPONENT_CONFIG,
    COMPONENT_PGID,
    COMPONENT_WEBSERVER,
    COMPONENT_SOCKET,
    COMPONENT_DOCKER,
    COMPONENT_COUNT
};

// Longest line including the prefix, without its newline.
const int DUMP_LOG_LINE_LIMIT = 258;

// Writes one line; true when it reached the file. Does not filter by level:
// callers test dumpproc_isLogged first (DUMPPROC_LOG does both).
bool dumpproc_log(int level, int component, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool dumpproc_vlog(int level, int component, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
// A failure of the dump: the line at its level into this log (general
// component, when logged) and into the dump log.
void dumpproc_logBoth(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes the version banner before the first line that reaches the file.
void dumpproc_logVersionOnce();
// Names the log file "<directory>/vemordumpproc.log", opens it, raises general
// and pgid to info and routes the process-group library's messages here.
void dumpproc_openLog(const char* directory);
void dumpproc_closeLog();
// In a child process that gave up root: from now on every line goes to fd as
// "<level> <component> <text>\n" (the text masked as in the file), for the
// parent to write; the file is never opened again in this process.
void dumpproc_sendLogLinesTo(int fd);
// The process-group library's sink: info and above as pgid lines, written as is.
void dumpproc_logLibraryMessage(int level, const char* text);
// Levels 0 to 4 are stored; other values are ignored.
void dumpproc_setLogLevel(int level, int component);
int dumpproc_getLogLevel(int component);
inline bool dumpproc_isLogged(int level, int component) { return dumpproc_getLogLevel(component) >= level; }

}  // namespace dumpproc

// Tests the threshold, writes the banner when due, then the line.
#define DUMPPROC_LOG(level, component, ...)                                    \
    do {                                                                       \
        if (::dumpproc::dumpproc_isLogged((level), (component))) {             \
            ::dumpproc::dumpproc_logVersionOnce();                             \
            (void)::dumpproc::dumpproc_log((level), (component), __VA_ARGS__); \
        }                                                                      \
    } while (0)
