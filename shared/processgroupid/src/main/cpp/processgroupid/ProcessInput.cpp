/*
 * Fills the input record for the calling process and reads command lines out of process memory.
 * The memory path takes the argument bounds from the stat file, or else from the initial stack,
 * and copies the bytes through the mem file, with a ptrace attach where asked for, if need be from
 * a forked child. The own command line, paths and container texts sit in function-local statics,
 * so the first call fixes the value, a failed one included, and callers must not free them.
 * Collection starts with arguments and environment, because the standalone decision and the host
 * id both read the environment.
 */
#include "processgroupid/ProcessInput.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/CalculationContext.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "processgroupid/PtraceHelper.h"
#include "processgroupid/RawSystemCalls.h"
#include "util/ConfigDirectory.h"

namespace processgroupid {

namespace {

// A read that fills this buffer completely counts as possibly cut, so only command lines of up to
// 4095 bytes are taken straight from the proc file.
const size_t OWN_COMMAND_LINE_BUFFER = 4096;
const size_t OWN_ARGV_AREA = 128 * 1024;
const size_t CONTAINER_TEXT_SIZE = 400;
// Shared between parent and forked child: 65536 bytes less the 16 byte header leave 65520 for
// text, which is PGI_FORKED_COMMAND_LINE_LIMIT. Change these three values together, or the copy in
// the child can run past the mapping.
const size_t FORKED_AREA = 64 * 1024;
// The header holds two 8 byte values, the text's address at offset 0 and its byte count at offset
// 8.
const size_t FORKED_DATA_OFFSET = 16;

// The raw call returns a negated error number on failure. The process id is a usable substitute,
// since it is also the thread id of the main thread.
pid_t ownThreadId() {
    pid_t tid = raw::gettid();
    return tid > 0 ? tid : pgiutil_getpid();
}

// Both spellings of the calling process count, 0 and its real pid, so that neither is ever
// ptrace-attached.
bool isOwnProcess(pid_t pid) { return pid == 0 || pid == pgiutil_getpid(); }

// ------------------------------------------------------------- stat values

struct StackInfo {
    uint64_t stackStart;
    uint64_t argStart;
    uint64_t argEnd;
};

// Walks the space-separated fields of a stat line and keeps three of them by their position.
// Fields that the line does not have stay 0, which sends readArgumentArea to the stack instead.
bool parseStackInfo(pid_t pid, const char* text, StackInfo* info) {
    // The name in parentheses may itself hold spaces and ')', as in "7 (a) b) S 1", so counting
    // starts behind the last ')'.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr) {
        processgroupid_log(PGI_LOG_SEVERE, "getStackInfo(%i): failed to find end of name: %s", pid, text);
        return false;
    }
    std::memset(info, 0, sizeof *info);
    // The pid and the name are fields 1 and 2, so the first text behind the ')' becomes field 3.
    int field = 2;
    const char* cursor = close + 1;
    while (*cursor != '\0') {
        while (*cursor == ' ') ++cursor;
        if (*cursor == '\0') break;
        ++field;
        char* end = nullptr;
        // Non-numeric fields such as the state letter parse as 0 here. That does no harm, because
        // the cursor is moved on by the next space and not by where the number ended.
        unsigned long long value = std::strtoull(cursor, &end, 10);
        // Field 28 is the bottom of the stack; 48 and 49 are the start and end of the arguments.
        if (field == 28) info->stackStart = value;
        if (field == 48) info->argStart = value;
        if (field == 49) info->argEnd = value;
        while (*cursor != '\0' && *cursor != ' ') ++cursor;
    }
    return true;
}

bool readStatText(pid_t pid, char* text, size_t size) {
    char path[64];
    if (pid == 0) {
        std::snprintf(path, sizeof path, "/proc/self/stat");
    } else {
        std::snprintf(path, sizeof path, "/proc/%i/stat", pid);
    }
    int fd = raw::open(path, O_RDONLY);
    if (fd < 0) {
        // A missing file just means that the process is gone, so it is logged at a lower level
        // than other failures. The raw open returns the negated error number, hence the comparison
        // with -ENOENT.
        processgroupid_log(fd == -ENOENT ? PGI_LOG_INFO : PGI_LOG_SEVERE,
                           "getStackInfo(%i): failed to open stat file: %i", pid, -fd);
        return false;
    }
    // One byte is held back for the terminator that the string search in parseStackInfo relies on.
    ssize_t n = pgiutil_readFully(fd, text, size - 1);
    raw::close(fd);
    if (n <= 0) {
        processgroupid_log(PGI_LOG_SEVERE, "getStackInfo(%i): failed to read stat file", pid);
        return false;
    }
    text[n] = '\0';
    return true;
}

// Fills info only when it returns true. A failed first read of the own values is kept as well and
// is not tried again.
bool getStackInfo(pid_t pid, StackInfo* info) {
    if (pid == 0) {
        // The own values never change; read them once.
        static StackInfo own;
        // The initializer fills own as a side effect. Initialization of a local static runs once,
        // and other threads wait for it, so none of them sees own half filled.
        static const bool ownKnown = [] {
            char text[4096];
            return readStatText(0, text, sizeof text) && parseStackInfo(0, text, &own);
        }();
        if (ownKnown) *info = own;
        return ownKnown;
    }
    char text[4096];
    return readStatText(pid, text, sizeof text) && parseStackInfo(pid, text, info);
}

// Reads exactly length bytes or fails: short reads are continued, and an end of file counts as
// failure. After a failure the buffer may be partly filled.
bool readAt(int fd, void* buffer, size_t length, uint64_t address) {
    // Keeps address + length within the signed 64 bit offset range; an address beyond it could
    // otherwise turn into a negative offset.
    if (address > static_cast<uint64_t>(INT64_MAX) - length) return false;
    size_t filled = 0;
    while (filled < length) {
        ssize_t n =
            ::pread(fd, static_cast<char*>(buffer) + filled, length - filled, static_cast<off_t>(address + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        filled += static_cast<size_t>(n);
    }
    return true;
}

// The argument area from the stack: argc, argv[0] ... argv[argc - 1], NULL,
// then the first environment pointer, where the arguments end.
bool argumentAreaFromStack(int fd, bool is64Bit, uint64_t stackStart, uint64_t* start, uint64_t* end) {
    size_t width = is64Bit ? 8 : 4;
    // Starts as 0 because a 32 bit target fills only four of the eight bytes.
    uint64_t count = 0;
    uint64_t first = 0;
    uint64_t last = 0;
    if (stackStart == 0 || !readAt(fd, &count, width, stackStart)) return false;
    // An argument takes at least one byte for its terminator, so a count above the byte limit
    // cannot belong to an acceptable command line. The check also bounds the multiplication below.
    if (count == 0 || count > PGI_COMMAND_LINE_LIMIT) return false;
    if (!readAt(fd, &first, width, stackStart + width)) return false;
    // With two arguments in a 64 bit process, argc is at stackStart, the pointers at +8 and +16,
    // NULL at +24, and the first environment pointer at (2 + 2) * 8 = +32.
    if (!readAt(fd, &last, width, stackStart + (count + 2) * width)) return false;
    *start = first;
    *end = last;
    // An empty environment makes last 0, and the area is then reported as not found.
    return first != 0 && last > first;
}

// Returns a malloc'd copy with a NUL added behind it, which the caller frees. The added byte is
// not counted in length, and length is written only on success.
char* readArgumentArea(pid_t pid, bool is64Bit, int fd, const StackInfo& info, size_t* length) {
    uint64_t start = info.argStart;
    uint64_t end = info.argEnd;
    // One missing bound is enough to take both from the stack, so a start and an end from
    // different sources are never mixed.
    if ((start == 0 || end == 0) && !argumentAreaFromStack(fd, is64Bit, info.stackStart, &start, &end)) {
        processgroupid_log(PGI_LOG_INFO, "getCmdLine(%i, %i): did not find start/end of cmdline", pid, is64Bit);
        return nullptr;
    }
    processgroupid_log(PGI_LOG_DEBUG, "getCmdLine(%i, %i): cmdLineLength: %lu, argStart: %lx, argEnd: %lx", pid,
                       is64Bit, static_cast<unsigned long>(end - start), static_cast<unsigned long>(start),
                       static_cast<unsigned long>(end));
    // The order of the two tests matters: with end below start, the unsigned difference would wrap
    // to a huge value.
    if (end <= start || end - start > PGI_COMMAND_LINE_LIMIT) {
        processgroupid_log(PGI_LOG_INFO, "getCmdLine(%i, %i): did not find start/end of cmdline", pid, is64Bit);
        return nullptr;
    }
    size_t size = static_cast<size_t>(end - start);
    char* buffer = static_cast<char*>(std::malloc(size + 1));
    if (buffer == nullptr) return nullptr;
    if (!readAt(fd, buffer, size, start)) {
        processgroupid_log(
            PGI_LOG_INFO,
            isOwnProcess(pid) ? "getCmdLine(%i, %i): read check failed" : "getCmdLine(%i, %i): failed to read cmdline",
            pid, is64Bit);
        std::free(buffer);
        return nullptr;
    }
    buffer[size] = '\0';
    *length = size;
    return buffer;
}

}  // namespace

// Opens the memory file, attaches if asked, copies and detaches again. Each way out closes the
// descriptor, and length is left untouched on failure.
char* getCmdLine(pid_t pid, bool is64Bit, bool attach, size_t* length) {
    if (length == nullptr) return nullptr;
    bool own = isOwnProcess(pid);
    // The value 0 selects the cached own values in getStackInfo, also when the caller passed the
    // real pid.
    pid_t statPid = own ? 0 : pid;
    StackInfo info;
    if (!getStackInfo(statPid, &info)) return nullptr;
    char memPath[64];
    if (own) {
        // Goes through the calling thread's entry, which still works after the main thread has
        // exited while other threads run on.
        std::snprintf(memPath, sizeof memPath, "/proc/self/task/%i/mem", ownThreadId());
    } else {
        std::snprintf(memPath, sizeof memPath, "/proc/%i/mem", pid);
    }
    int fd = raw::open(memPath, O_RDONLY);
    if (fd < 0) {
        processgroupid_log(PGI_LOG_INFO, "getCmdLine(%i, %i): failed to open \"%s\"", pid, is64Bit, memPath);
        return nullptr;
    }
    bool attached = false;
    // A process cannot trace itself, so the flag is ignored for the own one.
    if (attach && !own) {
        if (!ptracehelper_attachAndWait(pid)) {
            raw::close(fd);
            return nullptr;
        }
        attached = true;
    }
    char* commandLine = readArgumentArea(pid, is64Bit, fd, info, length);
    // Detaching comes right after the copy, since the target stands still for as long as it is
    // attached.
    if (attached) ptracehelper_detach(pid);
    raw::close(fd);
    return commandLine;
}

// Takes the pid of a child of this process. Any waitpid error other than an interruption, such as
// the child having been reaped elsewhere, also ends the wait, so a return does not prove a normal
// exit.
void processgroupid_waitForChild(pid_t child) {
    for (;;) {
        int status = 0;
        pid_t changed = ::waitpid(child, &status, WUNTRACED | WCONTINUED);
        if (changed < 0 && errno == EINTR) continue;
        // Stop and continue reports do not mean that the child has ended, so the loop goes on.
        if (changed == child && (WIFSTOPPED(status) || WIFCONTINUED(status))) continue;
        return;
    }
}

// The child becomes the tracer and passes the text back through shared memory, so the calling
// process never enters a ptrace relation. Memory the child allocates disappears with it, which is
// why it frees nothing.
char* getCmdLineInChild(pid_t pid, bool is64Bit, size_t* length) {
    if (length == nullptr) return nullptr;
    // Must be MAP_SHARED, or the child would write into its private copy. Anonymous memory starts
    // zeroed, so a child that dies early leaves count 0, and the parent then returns NULL.
    void* area = ::mmap(nullptr, FORKED_AREA, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    char* bytes = static_cast<char*>(area);
    pid_t child = ::fork();
    if (child == 0) {
        // The host's log sink may hold locks of threads that the child lacks.
        processgroupid_setLogCallbacks(nullptr, nullptr, nullptr);
        size_t read = 0;
        char* commandLine = getCmdLine(pid, is64Bit, true, &read);
        if (commandLine != nullptr) {
            // Longer text is cut to 65520 bytes instead of being refused.
            uint64_t count = read < PGI_FORKED_COMMAND_LINE_LIMIT ? read : PGI_FORKED_COMMAND_LINE_LIMIT;
            uint64_t address = reinterpret_cast<uintptr_t>(bytes + FORKED_DATA_OFFSET);
            std::memcpy(bytes + FORKED_DATA_OFFSET, commandLine, count);
            std::memcpy(bytes + 8, &count, sizeof count);
            std::memcpy(bytes, &address, sizeof address);
        }
        ::_exit(0);
    }
    char* result = nullptr;
    if (child > 0) {
        processgroupid_waitForChild(child);
        uint64_t count = 0;
        std::memcpy(&count, bytes + 8, sizeof count);
        // The count comes from another process, so it is checked before it sizes the allocation
        // and the copy.
        if (count > 0 && count <= PGI_FORKED_COMMAND_LINE_LIMIT) {
            result = static_cast<char*>(std::malloc(count + 1));
            if (result != nullptr) {
                std::memcpy(result, bytes + FORKED_DATA_OFFSET, count);
                result[count] = '\0';
                *length = count;
            }
        }
    }
    ::munmap(area, FORKED_AREA);
    return result;
}

// Tries the cheapest way first, a read without attaching. For the own process a failure is final,
// because attaching is not possible there.
char* getCmdLineForked(pid_t pid, bool is64Bit, size_t* length) {
    char* commandLine = getCmdLine(pid, is64Bit, false, length);
    if (commandLine != nullptr || isOwnProcess(pid)) return commandLine;
    if (processgroupid_readConfigBool("[general]", "noForkBeforePtrace", false)) {
        return getCmdLine(pid, is64Bit, true, length);
    }
    return getCmdLineInChild(pid, is64Bit, length);
}

// --------------------------------------------------------------- own facts

namespace {

// The text is delimited by length, not by a terminator: NUL characters separate the arguments
// within it.
struct OwnCommandLine {
    const char* data;
    size_t length;
};

// Called once through the static in processgroupid_readOwnCmdLine; the two static buffers are
// written without a lock and depend on that.
OwnCommandLine readOwnCommandLineOnce() {
    static char buffer[OWN_COMMAND_LINE_BUFFER];
    int fd = raw::open("/proc/self/cmdline", O_RDONLY);
    ssize_t n = -1;
    if (fd >= 0) {
        n = pgiutil_readFully(fd, buffer, sizeof buffer);
        raw::close(fd);
    }
    // A count equal to the buffer size may hide more text, so 4096 bytes go on to the memory read
    // below, while 4095 are returned as they are.
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) return {buffer, static_cast<size_t>(n)};
    // The kernel may have cut the file: read the whole area from memory.
    size_t length = 0;
    char* whole = getCmdLineForked(0, sizeof(void*) == 8, &length);
    if (whole != nullptr) {
        // Kept in static storage: a library that is unloaded must leave no
        // allocation behind in its host.
        static char longBuffer[PGI_FORKED_COMMAND_LINE_LIMIT + 1];
        if (length > PGI_FORKED_COMMAND_LINE_LIMIT) length = PGI_FORKED_COMMAND_LINE_LIMIT;
        std::memcpy(longBuffer, whole, length);
        longBuffer[length] = '\0';
        std::free(whole);
        return {longBuffer, length};
    }
    // When the memory read fails too, a cut command line is still returned if the file gave one,
    // otherwise length 0.
    return {buffer, n > 0 ? static_cast<size_t>(n) : 0};
}

// The areas of the process-lifetime caches below live in static storage, not
// on the heap: the technology loader is unloaded again, and what it cached must
// not stay behind in its host with nothing pointing to it.
struct FileSplitArea {
    alignas(std::max_align_t) char bytes[PGIUTIL_FILE_SPLIT_AREA_SIZE];
};

// "/proc/self/<name>" split at NUL characters into area, at most 4096 bytes and 255 parts.
char** readOwnProcFileSplit(const char* name, FileSplitArea& area) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/%s", name);
    return pgiutil_readFileSplit(area.bytes, path);
}

char** rawOwnArguments() {
    static FileSplitArea area;
    static char** const parts = readOwnProcFileSplit("cmdline", area);
    return parts;
}

char** rawOwnEnvironment() {
    static FileSplitArea area;
    static char** const parts = readOwnProcFileSplit("environ", area);
    return parts;
}

// readlink adds no terminator, so one byte is held back for it. An empty result counts as failure.
bool readLinkInto(const char* link, char* output, size_t size) {
    ssize_t n = ::readlink(link, output, size - 1);
    if (n <= 0) return false;
    output[n] = '\0';
    return true;
}

// The process-wide link cannot be resolved once the main thread has exited, while the calling
// thread's own link still can.
bool readOwnTaskLink(const char* name, char* output, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/%s", name);
    if (readLinkInto(link, output, size)) return true;
    std::snprintf(link, sizeof link, "/proc/self/task/%i/%s", ownThreadId(), name);
    return readLinkInto(link, output, size);
}

// getcwd fails when the directory has been removed. The link then still gives the old path, marked
// with a suffix. On complete failure directory becomes "".
void computeWorkDir(char* directory, size_t size) {
    if (::getcwd(directory, size) != nullptr) return;
    processgroupid_log(PGI_LOG_DEBUG, "hvstGetWorkDir(): getcwd failed: %i", errno);
    if (!readOwnTaskLink("cwd", directory, size)) {
        directory[0] = '\0';
        return;
    }
    const char* const deleted = " (deleted)";
    size_t length = std::strlen(directory);
    size_t suffix = std::strlen(deleted);
    // For "/srv/app (deleted)" length is 18 and suffix is 10, so the text is cut at index 8 and
    // "/srv/app" remains.
    if (length >= suffix && std::strcmp(directory + length - suffix, deleted) == 0) {
        directory[length - suffix] = '\0';
        processgroupid_log(PGI_LOG_WARNING, "hvstGetWorkDir(): process has a deleted working directory: %s", directory);
    }
}

bool isHexDigits(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

const char* const DOCKER_SERVICES[] = {
    "docker.service",         "docker-daemon",          "docker-containerd.service",  "docker-cleanup.service",
    "docker-compose.service", "dcos-docker-gc.service", "docker-healthcheck.service", "kube-docker-monitor.service",
};

// The first "/docker/" or "/docker-" at or after from; NULL when none.
const char* findDockerMarker(const char* from) {
    const char* slash = std::strstr(from, "/docker/");
    const char* dash = std::strstr(from, "/docker-");
    if (slash == nullptr) return dash;
    if (dash == nullptr) return slash;
    return slash < dash ? slash : dash;
}

// Looks for a 64 digit id right behind each marker. Both marker spellings are 8 characters long,
// so the same step of 8 leads to the candidate and to the next search. In "/docker-<id>.scope" the
// candidate ends at ".scope".
const char* findIdAfterMarkers(const char* text) {
    for (const char* marker = findDockerMarker(text); marker != nullptr; marker = findDockerMarker(marker + 8)) {
        const char* candidate = marker + 8;
        const char* end = candidate + std::strlen(candidate);
        const char* scope = std::strstr(candidate, ".scope");
        const char* newline = std::strchr(candidate, '\n');
        // The nearest of ".scope", line end and text end closes the candidate. A ".scope" on a
        // later line is found as well, but the newline then lies closer.
        if (scope != nullptr && scope < end) end = scope;
        if (newline != nullptr && newline < end) end = newline;
        if (end - candidate == 64 && isHexDigits(candidate, 64)) return candidate;
    }
    return nullptr;
}

// Finds ids without a docker marker: the last path component of a line must be exactly 64 hex
// digits. For "/kubepods/pod1/<id>" the length is 79, index 79 - 65 = 14 holds the '/', and the id
// starts at 15.
const char* findIdAtLineEnds(const char* text) {
    const char* line = text;
    while (*line != '\0') {
        const char* newline = std::strchr(line, '\n');
        size_t length = newline != nullptr ? static_cast<size_t>(newline - line) : std::strlen(line);
        if (length >= 65 && line[length - 65] == '/' && isHexDigits(line + length - 64, 64)) {
            return line + length - 64;
        }
        if (newline == nullptr) break;
        line = newline + 1;
    }
    return nullptr;
}

void warnOnUnknownDockerFormat(const char* text) {
    const char* docker = std::strstr(text, "docker");
    if (docker == nullptr) return;
    for (const char* service : DOCKER_SERVICES) {
        if (std::strstr(docker, service) != nullptr) return;
    }
    processgroupid_log(PGI_LOG_WARNING, "docker cgroup in unknown format? - \"%s\"", text);
}

}  // namespace

const char* processgroupid_readOwnCmdLine(size_t* length) {
    static const OwnCommandLine own = readOwnCommandLineOnce();
    if (length != nullptr) *length = own.length;
    return own.data;
}

// The vector and its texts live in static storage, so the result must not be freed. An empty
// command line gives NULL without a split.
char** processgroupid_getOwnArgv() {
    static char** const argv = [] {
        size_t length = 0;
        const char* commandLine = processgroupid_readOwnCmdLine(&length);
        if (length == 0) return static_cast<char**>(nullptr);
        alignas(std::max_align_t) static char area[OWN_ARGV_AREA];
        return pgiutil_splitString(commandLine, length, area, OWN_ARGV_AREA, true, '\0');
    }();
    return argv;
}

const char* processgroupid_getOwnExePath() {
    static char path[4096];
    static const bool known = readOwnTaskLink("exe", path, sizeof path);
    return known ? path : "";
}

const char* processgroupid_getWorkDir() {
    static char directory[4096];
    static const bool known = [] {
        computeWorkDir(directory, sizeof directory);
        return true;
    }();
    (void)known;
    return directory;
}

// The buffer serves twice, first for the whole file and then for the id. It ends up as 64 digits
// plus terminator, or as "" on failure, provided it is large enough.
bool processgroupid_parseContainerIdFromCgroup(const char* path, char* buffer, size_t size) {
    if (buffer == nullptr || size < 66) return false;
    buffer[0] = '\0';
    // On input the length is the room available, less one byte for the terminator. On return it is
    // the number of bytes read, and SIZE_MAX is treated as a failure.
    size_t length = size - 1;
    if (path == nullptr || !pgiutil_readFileInto(path, buffer, &length) || length == SIZE_MAX) {
        processgroupid_log(PGI_LOG_DEBUG, "cgroup file \"%s\" not found", path != nullptr ? path : "(null)");
        buffer[0] = '\0';
        return false;
    }
    buffer[length] = '\0';
    processgroupid_log(PGI_LOG_DEBUG, "cgroup file contents \"%s\"", buffer);
    const char* id = nullptr;
    // Text with an "/lxc/" path yields no id at all, even if a docker marker occurs as well.
    if (std::strstr(buffer, "/lxc/") == nullptr) {
        id = findIdAfterMarkers(buffer);
        if (id == nullptr) {
            warnOnUnknownDockerFormat(buffer);
            id = findIdAtLineEnds(buffer);
        }
    }
    if (id == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    // The id lies inside the same buffer, so source and target can overlap and memcpy would not
    // do.
    std::memmove(buffer, id, 64);
    buffer[64] = '\0';
    return true;
}

const char* processgroupid_getOwnContainerId() {
    static char id[4096];
    static const bool known = processgroupid_parseContainerIdFromCgroup("/proc/self/cgroup", id, sizeof id);
    return known ? id : "";
}

// A failed read is handled like an empty file: output becomes "" and the result 0. The length is
// taken after trimming and cutting to size.
size_t processgroupid_readHostname(char* output, size_t size) {
    if (output == nullptr || size == 0) return 0;
    char text[257];
    size_t length = 256;
    if (!processgroupid_getHooks()->readFile(PGI_HOSTNAME_FILE, text, &length) || length == SIZE_MAX) {
        length = 0;
    }
    text[length] = '\0';
    pgiutil_copyString(output, pgiutil_trim(text), size);
    return std::strlen(output);
}

bool isOsAgentPresent(const char* directory) {
    if (directory == nullptr || directory[0] == '\0') return false;
    processgroupid_log(PGI_LOG_DEBUG,
                       "isOsAgentPresent - search for '%s' file in '%s' to detect if OS Agent is installed",
                       "agent.state", directory);
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", directory, "agent.state");
    mode_t mode = pgiutil_getFileMode(path, true);
    // Mode 0 is taken as no such file, and a directory of that name does not count.
    return mode != 0 && !S_ISDIR(mode);
}

namespace {

// application_name, instance_index and space_id of the Cloud Foundry
// application joined with "_"; false when the variable is no JSON.
bool cloudFoundryHostText(const char* value, char* output, size_t size) {
    cJSON* json = cJSON_Parse(value);
    if (json == nullptr) return false;
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(json, "application_name");
    const cJSON* index = cJSON_GetObjectItemCaseSensitive(json, "instance_index");
    const cJSON* space = cJSON_GetObjectItemCaseSensitive(json, "space_id");
    char application[256];
    pgiutil_copyString(application, cJSON_IsString(name) ? name->valuestring : "", sizeof application);
    processgroupid_removeIds(application);
    char number[32] = "";
    if (cJSON_IsNumber(index)) std::snprintf(number, sizeof number, "%d", index->valueint);
    // Has to happen before cJSON_Delete, because the space text belongs to the parsed tree.
    std::snprintf(output, size, "%s_%s_%s", application, number, cJSON_IsString(space) ? space->valuestring : "");
    cJSON_Delete(json);
    return true;
}

}  // namespace

// The first source that delivers wins, and a setting of 0 means not set. The result is 0 when
// there is no host name either.
uint64_t processgroupid_computeOwnHostId(const ProcessGroupIdSettings* settings, char* const* environment) {
    if (settings != nullptr && settings->hostID != 0) return settings->hostID;
    const char* application = pgiutil_getEnvValue(environment, "VCAP_APPLICATION");
    char text[1024];
    if (application != nullptr && cloudFoundryHostText(application, text, sizeof text)) {
        processgroupid_log(PGI_LOG_INFO, "hostId calculated based on CloudFoundry application %s", text);
        return processgroupid_stringId(text);
    }
    char hostName[257];
    size_t length = processgroupid_readHostname(hostName, sizeof hostName);
    if (length == 0) {
        processgroupid_log(PGI_LOG_WARNING, "hostId calculation failed because no hostname was detected");
        return 0;
    }
    processgroupid_log(PGI_LOG_INFO, "hostId calculated based on hostname %s", hostName);
    return processgroupid_hostNameId(hostName, length);
}

namespace {

// The STANDALONE variable decides when it says yes or no; otherwise the
// process is standalone unless the host agent's state file is there.
bool isStandalone(const ProcessGroupIdSettings* settings, char* const* environment) {
    const char* value = processgroupid_getPrefixedEnvValue(environment, "STANDALONE");
    if (value != nullptr) {
        static std::atomic<bool> reported{false};
        // exchange hands the old value to one caller as false, so the notice is logged once even
        // when several threads arrive together.
        if (!reported.exchange(true)) {
            char name[128];
            processgroupid_log(PGI_LOG_INFO,
                               "Standalone mode detection - Attention: Environment Variable '%s' is set (to '%s')",
                               processgroupid_findPrefixedEnvName(environment, "STANDALONE", name, sizeof name), value);
        }
        for (const char* yes : {"yes", "true", "1"}) {
            if (strcasecmp(value, yes) == 0) return true;
        }
        for (const char* no : {"no", "false", "0"}) {
            if (strcasecmp(value, no) == 0) return false;
        }
    }
    // Reached with no variable or with a value such as "maybe" that is in neither list. Without
    // settings there is no directory to search, so the process counts as standalone.
    if (settings == nullptr) return true;
    return !isOsAgentPresent(settings->libraryPath);
}

struct ContainerTexts {
    char name[CONTAINER_TEXT_SIZE];
    char image[CONTAINER_TEXT_SIZE];
    bool nameFound;
    bool imageFound;
};

// Reads the container file once. The static struct starts zeroed, so a path that is too long
// leaves both texts empty and both flags false.
const ContainerTexts& containerTexts() {
    static ContainerTexts texts;
    static const bool read = [] {
        char path[CONTAINER_TEXT_SIZE];
        int written = std::snprintf(path, sizeof path, "%s/container.conf", util::getAgentConfigDirectory());
        // snprintf returns the length it needed, so a value of sizeof path or more means that the
        // path was cut.
        if (written < 0 || static_cast<size_t>(written) >= sizeof path) return true;
        char* name = processgroupid_readConfigString(path, "[container]", "containerName");
        char* image = processgroupid_readConfigString(path, "[container]", "imageName");
        // The flags keep a missing entry apart from an empty one, which the copied text alone
        // would not show.
        texts.nameFound = name != nullptr;
        texts.imageFound = image != nullptr;
        pgiutil_copyString(texts.name, name, sizeof texts.name);
        pgiutil_copyString(texts.image, image, sizeof texts.image);
        std::free(name);
        std::free(image);
        return true;
    }();
    (void)read;
    return texts;
}

}  // namespace

// The record holds pointers and owns none of them. It depends on an order of steps: the
// environment before the standalone decision, and that before the container texts.
ProcessGroupIdInput processgroupid_collectCurrentProcessInput(const ProcessGroupIdSettings* settings) {
    ProcessGroupIdInput input;
    std::memset(&input, 0, sizeof input);
    if (settings != nullptr && settings->cmdLineLimit) {
        // With cmdLineLimit set, the shorter proc file reads replace the hooks as the source.
        input.commandLine = rawOwnArguments();
        input.environment = rawOwnEnvironment();
    } else {
        input.commandLine = processgroupid_getHooks()->getArgv();
        input.environment = processgroupid_getHooks()->getEnviron();
    }
    input.standalone = isStandalone(settings, input.environment) ? 1 : 0;
    input.containerId = processgroupid_getOwnContainerId();
    if (input.containerId[0] != '\0') {
        const ContainerTexts& texts = containerTexts();
        // Inside a container, a text that was not found is "" in standalone mode and NULL
        // otherwise. Outside a container both are "".
        const char* missing = input.standalone ? "" : nullptr;
        input.containerName = texts.nameFound ? texts.name : missing;
        input.containerImageName = texts.imageFound ? texts.image : missing;
    } else {
        input.containerName = "";
        input.containerImageName = "";
    }
    input.pid = pgiutil_getpid();
    input.exePath = processgroupid_getOwnExePath();
    input.workDir = processgroupid_getWorkDir();
    input.hostId = processgroupid_computeOwnHostId(settings, input.environment);
    return input;
}

}  // namespace processgroupid
