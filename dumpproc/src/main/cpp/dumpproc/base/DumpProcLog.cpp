#include "dumpproc/base/DumpProcLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dumpproc/base/DumpLog.h"
#include "kestrova/BuildVersion.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/ProcessInput.h"

namespace dumpproc {

namespace {

const char* const LEVEL_NAMES[] = {"none", "severe", "warning", "info", "debug"};
const char* const COMPONENT_NAMES[COMPONENT_COUNT] = {"general", "hooking", "deployment", "jvm",    "shm",
                                                      "config",  "pgid",    "webserver",  "socket", "docker"};
const size_t PATH_SIZE = 4096;
const int REOPEN_BUDGET = 32;
const int BUSY_FLAG_COUNT = 1024;
const int LOCK_ATTEMPTS = 128;
const size_t PREFIX_LIMIT = 60;
const mode_t LOG_FILE_MODE = 0644;
const size_t EARLY_LINE_LIMIT = 16;

// Process-wide log state; plain atomics so that no lock is ever held by a
// thread that can be interrupted between lines.
struct LogState {
    char path[PATH_SIZE] = {};
    std::atomic<bool> pathSet{false};
    int descriptor = -1;
    int reopenBudget = REOPEN_BUDGET;
    // In a child that gave up root: where its lines go instead of the file.
    std::atomic<int> sendTo{-1};
    std::atomic<bool> bannerWritten{false};
    std::atomic<int> lock{0};
    std::atomic<int> busy[BUSY_FLAG_COUNT] = {};
    std::atomic<int> levels[COMPONENT_COUNT] = {};
    // Lines written before the file was named (under the lock).
    char early[EARLY_LINE_LIMIT][DUMP_LOG_LINE_LIMIT + 2] = {};
    size_t earlyLength[EARLY_LINE_LIMIT] = {};
    size_t earlyCount = 0;
    LogState() {
        for (auto& level : levels) level.store(LOG_WARNING, std::memory_order_relaxed);
    }
};

LogState& state() {
    static LogState logState;
    return logState;
}

// Opens the file for appending without following a symbolic link; anything but
// a regular file is refused. Only this program, as root, writes the log: a file
// this call created gets 0644 whatever the umask, so nobody else forges or
// fills it.
bool openLogFile(LogState& log) {
    if (!log.pathSet.load(std::memory_order_acquire)) return false;
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool created = false;
    int fd = ::open(log.path, flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(log.path, flags | O_CREAT | O_EXCL, LOG_FILE_MODE);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = ::open(log.path, flags);
    }
    if (fd < 0) return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    if (created) (void)::fchmod(fd, LOG_FILE_MODE);  // best effort: the line is still written
    log.descriptor = fd;
    return true;
}

// Civil date from days since 1970-01-01 (no time-zone lock, no allocation).
void breakDownUtc(time_t seconds, int* year, int* month, int* day, int* hour, int* minute, int* second) {
    long long total = seconds;
    long long days = total / 86400;
    long long rest = total % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    *hour = static_cast<int>(rest / 3600);
    *minute = static_cast<int>(rest % 3600 / 60);
    *second = static_cast<int>(rest % 60);
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long monthPart = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * monthPart + 2) / 5 + 1);
    *month = static_cast<int>(monthPart < 10 ? monthPart + 3 : monthPart - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

int currentThreadId() {
    long tid = ::syscall(SYS_gettid);
    return tid > 0 ? static_cast<int>(tid) : static_cast<int>(::getpid());
}

void maskControlBytes(char* text, size_t length) {
    for (size_t at = 0; at < length; ++at) {
        const unsigned char code = static_cast<unsigned char>(text[at]);
        if (code < 0x20 || code == 0x7f) text[at] = '?';
    }
}

void libraryLogCallback(int level, const char* text, void* /*context*/) { dumpproc_logLibraryMessage(level, text); }

// Appends the message to the prefix of the given length, cuts the line to its
// limit, masks control bytes and adds the newline; the line's length. A
// value from the crashed process (a name with a new line) never makes a line
// of its own; there is no room to escape here, so it is masked.
size_t finishLine(char* line, size_t length, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
size_t finishLine(char* line, size_t length, const char* format, va_list arguments) {
    int message = std::vsnprintf(line + length, DUMP_LOG_LINE_LIMIT + 1 - length, format, arguments);
    if (message > 0) length += static_cast<size_t>(message);
    if (length > DUMP_LOG_LINE_LIMIT) length = DUMP_LOG_LINE_LIMIT;
    maskControlBytes(line, length);
    line[length++] = '\n';
    return length;
}

// The line with its prefix and newline; control bytes masked.
size_t formatLine(char* line, int level, int component, const char* format, va_list arguments)
    __attribute__((format(printf, 4, 0)));
size_t formatLine(char* line, int level, int component, const char* format, va_list arguments) {
    int year, month, day, hour, minute, second;
    breakDownUtc(::time(nullptr), &year, &month, &day, &hour, &minute, &second);
    char timeText[32];
    std::snprintf(timeText, sizeof timeText, "%04i-%02i-%02i %02i:%02i:%02i", year, month, day, hour, minute, second);
    int prefix = std::snprintf(line, PREFIX_LIMIT + 1, "%s UTC [%5i] %-7s [%-10s] ", timeText,
                               static_cast<int>(::getpid()), LEVEL_NAMES[level], COMPONENT_NAMES[component]);
    size_t length = prefix < 0 ? 0 : static_cast<size_t>(prefix);
    if (length > PREFIX_LIMIT) length = PREFIX_LIMIT;
    return finishLine(line, length, format, arguments);
}

// Writes one line to the named file. Requires: the state's lock held.
bool writeLine(LogState& log, const char* line, size_t length) {
    bool open = log.descriptor >= 0;
    // The budget counts failed opens.
    if (!open && log.reopenBudget > 0) {
        open = openLogFile(log);
        if (!open) --log.reopenBudget;
    }
    if (!open) return false;
    ssize_t result;
    do {
        result = ::write(log.descriptor, line, length);
    } while (result < 0 && errno == EINTR);
    // The file is not kept open between lines: other dump processes and a
    // log rotation see a closed file.
    ::close(log.descriptor);
    log.descriptor = -1;
    return result >= 0;
}

void lockState(LogState& log) {
    int expected = 0;
    for (int attempt = 0; attempt < 1000000; ++attempt) {
        expected = 0;
        if (log.lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) break;
        __builtin_ia32_pause();
    }
}

// A child's line for its parent, without the prefix the parent writes.
bool sendLine(int fd, int level, int component, const char* format, va_list arguments)
    __attribute__((format(printf, 4, 0)));
bool sendLine(int fd, int level, int component, const char* format, va_list arguments) {
    char line[DUMP_LOG_LINE_LIMIT + 2];
    const int prefix = std::snprintf(line, sizeof line, "%d %d ", level, component);
    const size_t length = finishLine(line, prefix < 0 ? 0 : static_cast<size_t>(prefix), format, arguments);
    ssize_t result;
    do {
        result = ::write(fd, line, length);
    } while (result < 0 && errno == EINTR);
    return result == static_cast<ssize_t>(length);
}

// The lines kept from before the file was named, after the banner.
void writeEarlyLines(LogState& log) {
    if (log.earlyCount == 0) return;
    dumpproc_logVersionOnce();
    lockState(log);
    for (size_t index = 0; index < log.earlyCount; ++index)
        (void)writeLine(log, log.early[index], log.earlyLength[index]);
    log.earlyCount = 0;
    log.lock.store(0, std::memory_order_release);
}

}  // namespace

bool dumpproc_vlog(int level, int component, const char* format, va_list arguments) {
    LogState& log = state();
    if (level < 0 || level > LOG_DEBUG || component < 0 || component >= COMPONENT_COUNT) return false;
    std::atomic<int>& busy = log.busy[static_cast<unsigned>(currentThreadId()) % BUSY_FLAG_COUNT];
    int expected = 0;
    if (!busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;

    bool locked = false;
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        expected = 0;
        if (log.lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            locked = true;
            break;
        }
        __builtin_ia32_pause();
    }
    if (!locked) {
        busy.store(0, std::memory_order_release);
        return false;
    }

    bool written = false;
    const int sendTo = log.sendTo.load(std::memory_order_relaxed);
    if (sendTo >= 0) {
        written = sendLine(sendTo, level, component, format, arguments);
        log.lock.store(0, std::memory_order_release);
        busy.store(0, std::memory_order_release);
        return written;
    }
    char line[DUMP_LOG_LINE_LIMIT + 2];
    const size_t length = formatLine(line, level, component, format, arguments);
    if (!log.pathSet.load(std::memory_order_acquire)) {
        // Lines before the file is named (a refused dump directory) wait for it.
        if (log.earlyCount < EARLY_LINE_LIMIT) {
            std::memcpy(log.early[log.earlyCount], line, length);
            log.earlyLength[log.earlyCount++] = length;
        }
    } else {
        written = writeLine(log, line, length);
    }
    log.lock.store(0, std::memory_order_release);
    busy.store(0, std::memory_order_release);
    return written;
}

void dumpproc_logBoth(int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    if (dumpproc_isLogged(level, COMPONENT_GENERAL)) {
        dumpproc_logVersionOnce();
        va_list copy;
        va_copy(copy, arguments);
        static_cast<void>(dumpproc_vlog(level, COMPONENT_GENERAL, format, copy));
        va_end(copy);
    }
    dumpproc_vdumpLogLine(format, arguments);
    va_end(arguments);
}

bool dumpproc_log(int level, int component, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    bool written = dumpproc_vlog(level, component, format, arguments);
    va_end(arguments);
    return written;
}

void dumpproc_logVersionOnce() {
    LogState& log = state();
    // The banner waits for the file: it comes before any early line.
    if (log.bannerWritten.load(std::memory_order_acquire) || !log.pathSet.load(std::memory_order_acquire)) return;
    const char* exe = processgroupid::processgroupid_getOwnExePath();
    if (dumpproc_log(LOG_INFO, COMPONENT_GENERAL, "version %i.%i.%i.%s, %i bit, exe: \"%s\"", KESTROVA_VERSION_MAJOR,
                     KESTROVA_VERSION_MINOR, KESTROVA_VERSION_REVISION, KESTROVA_VERSION_TIMESTAMP, 64,
                     exe != nullptr ? exe : "")) {
        log.bannerWritten.store(true, std::memory_order_release);
    }
}

void dumpproc_openLog(const char* directory) {
    LogState& log = state();
    if (directory == nullptr) return;
    // Naming the file happens once, early, on the main thread; the lock keeps a
    // concurrent line from seeing half a path.
    lockState(log);
    std::snprintf(log.path, PATH_SIZE, "%s/vemordumpproc.log", directory);
    log.pathSet.store(true, std::memory_order_release);
    // A newly named file gets its own attempts.
    log.reopenBudget = REOPEN_BUDGET;
    if (log.descriptor < 0) {
        if (openLogFile(log)) {
            ::close(log.descriptor);
            log.descriptor = -1;
        }
    }
    log.lock.store(0, std::memory_order_release);
    writeEarlyLines(log);
    dumpproc_setLogLevel(LOG_INFO, COMPONENT_GENERAL);
    dumpproc_setLogLevel(LOG_INFO, COMPONENT_PGID);
    processgroupid::processgroupid_setLogCallbacks(nullptr, libraryLogCallback, nullptr);
}

void dumpproc_sendLogLinesTo(int fd) {
    LogState& log = state();
    lockState(log);
    // A descriptor the fork left behind was closed with the others; the file
    // is never reopened here.
    log.descriptor = -1;
    log.reopenBudget = 0;
    log.earlyCount = 0;
    log.sendTo.store(fd, std::memory_order_relaxed);
    // The parent writes the banner before any line of ours.
    log.bannerWritten.store(true, std::memory_order_release);
    log.lock.store(0, std::memory_order_release);
}

void dumpproc_closeLog() {
    LogState& log = state();
    if (log.descriptor >= 0) {
        ::close(log.descriptor);
        log.descriptor = -1;
    }
}

void dumpproc_logLibraryMessage(int level, const char* text) {
    if (level > LOG_INFO || text == nullptr) return;
    if (!dumpproc_isLogged(LOG_INFO, COMPONENT_PGID)) return;
    dumpproc_logVersionOnce();
    (void)dumpproc_log(LOG_INFO, COMPONENT_PGID, "%s", text);
}

void dumpproc_setLogLevel(int level, int component) {
    if (level < LOG_NONE || level > LOG_DEBUG || component < 0 || component >= COMPONENT_COUNT) return;
    state().levels[component].store(level, std::memory_order_relaxed);
}

int dumpproc_getLogLevel(int component) {
    if (component < 0 || component >= COMPONENT_COUNT) return LOG_NONE;
    return state().levels[component].load(std::memory_order_relaxed);
}

}  // namespace dumpproc
