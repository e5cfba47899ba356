/*
 * Copies one core stream to up to two places: an own, possibly reduced file in the dump directory,
 * and the target the earlier core pattern names, a file or a program fed through a pipe.
 * dumpproc_writeCoreStream opens the targets and then reads through CoreInput until the input ends
 * or is stopped. The earlier target gets each piece first and unchanged, because CoreReducer then
 * rewrites the program headers in the same buffer and tells which ranges the own copy leaves out.
 * A target that fails is dropped alone while the others go on. Only the fate of the own copy
 * decides the result, and the reason for a core lost to a full disk or a stopped input is kept in
 * one static string.
 */
#include "dumpproc/capture/CoreWriter.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/base/SparseFileWriter.h"
#include "dumpproc/base/UserMounts.h"
#include "dumpproc/capture/CoreCapture.h"
#include "dumpproc/capture/CoreInput.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/settings/DumpSettings.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/PgiUtil.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

// Granularities handed to writeSparse: the larger one for the data of a reduced core, the smaller
// one for plain copies and for the header pieces.
constexpr uint64_t DATA_BLOCK = 4096;
constexpr uint64_t PLAIN_BLOCK = 64;
// One read carries many blocks; holes keep the block granularity.
constexpr size_t READ_SIZE = 1 << 20;
constexpr size_t PATH_CAPACITY = 4096;

// Copied with memcpy because a field inside a byte buffer has no guaranteed alignment or type.
uint64_t load64(const unsigned char* data) {
    uint64_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

void store64(unsigned char* data, uint64_t value) { std::memcpy(data, &value, sizeof value); }

uint32_t load32(const unsigned char* data) {
    uint32_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Creates the earlier core file as the kernel would: under the process's
// file-system ids, relative to its working directory by descriptor, a new
// file (an old regular file of that user removed first), mode 0600: the
// user's file, not the run's. Null when the ids are unknown or the file
// cannot be made.
std::unique_ptr<SparseFileWriter> createEarlierCoreFile(int globalPid, const std::string& relativeOrAbsolute,
                                                        bool relative) {
    FileSystemIdentity identity;
    // Whose file it would be is unknown once the process is gone.
    if (!dumpproc_crashedProcessStayed() || !dumpproc_readFileSystemIdentity(globalPid, identity)) return nullptr;
    // These ids decide who owns the new file and what may be removed, so they are read before
    // anything on disk is touched.
    const uid_t uid = identity.uid;
    const gid_t gid = identity.gid;
    util::FileDescriptor cwdDirectory(-1);
    if (relative) {
        char cwd[64];
        std::snprintf(cwd, sizeof cwd, "/proc/%i/cwd", globalPid);
        // A path-only handle asks no file system; root makes nothing in a
        // directory whose file system a user serves (one mounted in a user's
        // namespace included): any call there could hold the run.
        cwdDirectory = util::FileDescriptor(::open(cwd, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (cwdDirectory.get() < 0 || (::geteuid() == 0 && !dumpproc_rootMayWaitOn(cwdDirectory.get()))) {
            return nullptr;
        }
    }
    // With AT_FDCWD the directory plays no part: a pattern that is not relative starts with '/'.
    const int directory = relative ? cwdDirectory.get() : AT_FDCWD;
    // Both calls return the previous id, which is kept to put the run's own ids back at the end.
    const int previousGid = ::setfsgid(gid);
    const int previousUid = ::setfsuid(uid);
    std::unique_ptr<SparseFileWriter> file;
    // Both calls return the id in force: only proceed under the process's own.
    if (static_cast<uid_t>(::setfsuid(uid)) == uid && static_cast<gid_t>(::setfsgid(gid)) == gid) {
        const char* name = relativeOrAbsolute.c_str();
        struct stat old;
        // The link itself is examined, not its target, so a symbolic link is never taken for an
        // old core. A file of another owner, or anything but a regular file, is left in place.
        if (::fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) && old.st_uid == uid) {
            ::unlinkat(directory, name, 0);
        }
        // The constructor reports failure by throwing. It must be caught here: an exception
        // leaving this function would skip the two calls that restore the ids, and the run would
        // go on under the process's.
        try {
            // The writer holds the directory while the file is (its discard removes the name below it).
            file =
                std::make_unique<SparseFileWriter>(relative ? std::move(cwdDirectory) : util::FileDescriptor(AT_FDCWD),
                                                   relativeOrAbsolute, RunFile::Charge::OTHER);
        } catch (const std::exception&) {
            // not made: said by the caller
        }
    }
    ::setfsuid(static_cast<uid_t>(previousUid));
    ::setfsgid(static_cast<gid_t>(previousGid));
    return file;
}

}  // namespace

const char CORE_REMOVED_NO_SPACE[] = "No space left for the core file, removed the partial file";
const char CORE_NOT_COMPRESSED[] = "Compressing the core file failed, kept it uncompressed";

// Returns true when the gzip step succeeded. On failure the reason goes to both logs; an error of
// 0 means that no errno was given, and the text is then "unreadable".
bool dumpproc_compressCore(const std::string& corePath) {
    int error = 0;
    if (dumpproc_gzipFile(corePath, true, &error)) return true;
    const char* reason = error != 0 ? std::strerror(error) : "unreadable";
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "%s '%s': %s", CORE_NOT_COMPRESSED, corePath.c_str(), reason);
    dumpproc_dumpLogLine("%s '%s': %s", CORE_NOT_COMPRESSED, corePath.c_str(), reason);
    return false;
}

// ---------------------------------------------------------------- reducer

CoreReducer::CoreReducer(uint64_t limit, uint64_t streamSize) : limit_(limit), streamSize_(streamSize) {}

// Bytes the next read must deliver in one piece, so that takeHeaders sees a whole structure: 64
// for the ELF header, then 56 for each program header, such as 1680 for 30 of them. 0 means that
// any amount will do.
uint64_t CoreReducer::wanted() const {
    switch (phase_) {
        case Phase::Header:
            return sizeof(Elf64_Ehdr);
        case Phase::ProgramHeaders:
            return headerCount_ * sizeof(Elf64_Phdr);
        case Phase::Data:
            break;
    }
    return 0;
}

// Accepts one note segment directly behind the header table, followed only by load segments in
// ascending, non-overlapping file order. With 3 headers the table ends at 64 + 168 = 232, so the
// note must start at exactly 232, while a load may start later than the previous end. takeHeaders
// and keptUntil both rely on this order.
bool CoreReducer::isKernelLayout(const unsigned char* data, uint64_t length) const {
    if (length != headerCount_ * sizeof(Elf64_Phdr)) return false;
    uint64_t previousEnd = sizeof(Elf64_Ehdr) + length;
    for (uint64_t index = 0; index < headerCount_; ++index) {
        const unsigned char* header = data + index * sizeof(Elf64_Phdr);
        const uint32_t type = load32(header);
        const uint64_t offset = load64(header + offsetof(Elf64_Phdr, p_offset));
        const uint64_t fileSize = load64(header + offsetof(Elf64_Phdr, p_filesz));
        if ((index == 0) != (type == PT_NOTE)) return false;
        if (index > 0 && type != PT_LOAD) return false;
        if (index == 0 && offset != previousEnd) return false;
        // The second test catches an offset and size whose sum wraps past 64 bits; such a sum
        // would make the end look small and let later segments pass.
        if (offset < previousEnd || offset + fileSize < offset) return false;
        previousEnd = offset + fileSize;
    }
    // A size of 0 means unknown, as for a pipe, and then the end cannot be checked. For a regular
    // file, headers that point past its end are refused.
    return streamSize_ == 0 || previousEnd <= streamSize_;
}

// Called once for each header piece, first the ELF header and then the program header table, which
// it changes in place. The caller must write the buffer only after this call, and must give the
// earlier targets their bytes before it.
void CoreReducer::takeHeaders(unsigned char* data, uint64_t length) {
    if (phase_ == Phase::Header) {
        // Set before the checks, so that each early return below leaves the reducer in the data
        // phase with nothing dropped, which makes the rest a plain copy.
        phase_ = Phase::Data;
        if (length < sizeof(Elf64_Ehdr) || std::memcmp(data, ELFMAG, SELFMAG) != 0 || data[EI_CLASS] != ELFCLASS64) {
            elf_ = false;
            DUMPPROC_LOG(LOG_SEVERE, COMPONENT_GENERAL, "Failed parsing core file. Not Elf format");
            dumpproc_dumpLogLine("Failed parsing core file. Not Elf format");
            return;
        }
        Elf64_Ehdr header;
        std::memcpy(&header, data, sizeof header);
        // Only the kernel's layout is reduced; anything else is copied plainly.
        if (header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_CORE || header.e_phoff != sizeof header ||
            header.e_phentsize != sizeof(Elf64_Phdr) || header.e_shoff != 0 || header.e_shnum != 0 ||
            header.e_phnum == 0 || header.e_phnum == PN_XNUM) {
            return;
        }
        // PN_XNUM was refused above because it marks a count that is stored in a section header
        // instead of in this field.
        headerCount_ = header.e_phnum;
        phase_ = Phase::ProgramHeaders;
        return;
    }
    phase_ = Phase::Data;
    // A table cut short by the end of the input fails the length check here and stays as it was
    // read.
    if (!isKernelLayout(data, length)) return;
    uint64_t running = 0;
    for (uint64_t index = 0; index < headerCount_; ++index) {
        unsigned char* header = data + index * sizeof(Elf64_Phdr);
        const uint32_t type = load32(header);
        const uint64_t offset = load64(header + offsetof(Elf64_Phdr, p_offset));
        uint64_t fileSize = load64(header + offsetof(Elf64_Phdr, p_filesz));
        const uint64_t memorySize = load64(header + offsetof(Elf64_Phdr, p_memsz));
        // Decided by the size in memory, not by the bytes in the file. The segment keeps its
        // header and its memory size but gets a file size of 0, so a reader still sees that the
        // mapping existed. A limit of 0 drops nothing.
        if (type == PT_LOAD && fileSize != 0 && limit_ != 0 && memorySize > limit_) {
            // Kept in offsets of the incoming stream, taken before the header is rewritten, since
            // keptUntil compares them with stream positions.
            dropped_.push_back({offset, fileSize});
            fileSize = 0;
            store64(header + offsetof(Elf64_Phdr, p_filesz), 0);
        }
        // Loads after the first are placed directly behind one another. Take loads at 4096 (8192
        // bytes), at 12288 (1048576 bytes, dropped) and at 1060864 (4096 bytes): the second keeps
        // 12288 with size 0, and the third moves to 12288, where its bytes land in the own copy.
        uint64_t placed = offset;
        if (running != 0) {
            placed = running;
            store64(header + offsetof(Elf64_Phdr, p_offset), placed);
        }
        // The note resets the running end to 0, so the first load keeps its own offset and any
        // padding between the note and it.
        running = type == PT_NOTE ? 0 : placed + fileSize;
    }
}

// Tells whether the bytes from position on are kept, and returns where that answer ends, at most
// end. With a dropped range of 12288 to 1060864, a piece from 8192 to 20480 is kept until 12288
// and then dropped until 20480. Positions must not go backwards, as ranges already passed are not
// looked at again. For position < end the result is always beyond position, so the caller's loop
// moves on.
uint64_t CoreReducer::keptUntil(uint64_t position, uint64_t end, bool& keep) {
    while (nextDropped_ < dropped_.size() && dropped_[nextDropped_].offset + dropped_[nextDropped_].size <= position) {
        ++nextDropped_;
    }
    if (nextDropped_ == dropped_.size()) {
        keep = true;
        return end;
    }
    const Range& range = dropped_[nextDropped_];
    if (position < range.offset) {
        keep = true;
        return std::min(end, range.offset);
    }
    keep = false;
    return std::min(end, range.offset + range.size);
}

// ---------------------------------------------------------------- pattern

std::vector<std::string> dumpproc_splitText(const std::string& text, char separator) {
    // Empty items in the middle are kept, but a separator at the very end adds none: "a,,b" gives
    // three items, "a," gives one and an empty text gives none.
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        size_t found = text.find(separator, start);
        if (found == std::string::npos) found = text.size();
        items.push_back(text.substr(start, found - start));
        start = found + 1;
    }
    return items;
}

std::string dumpproc_expandCorePattern(const std::vector<std::string>& values, const std::string& pattern,
                                       size_t capacity) {
    // Values are taken strictly in order and the letter after '%' is not looked at, so they must
    // come in the order of the specifiers. The pattern "core.%e.%p" with the values "my/app" and
    // "12" gives "core.my!app.12".
    std::string result;
    size_t next = 0;
    for (size_t index = 0; index < pattern.size(); ++index) {
        const char c = pattern[index];
        if (c != '%') {
            result += c;
            continue;
        }
        // A doubled '%' stands for one and uses up no value.
        if (index + 1 < pattern.size() && pattern[index + 1] == '%') {
            result += '%';
            ++index;
            continue;
        }
        // Once the values run out, the '%' stays and its letter follows as plain text, so "%p"
        // appears unchanged in the name.
        if (next == values.size()) {
            result += c;
            continue;
        }
        // A value is text, never a path: it cannot leave the directory.
        for (char v : values[next]) result += v == '/' ? '!' : v;
        ++next;
        if (index + 1 < pattern.size()) ++index;
    }
    result.erase(std::remove(result.begin(), result.end(), '\n'), result.end());
    // The capacity counts a terminating zero, so at most capacity - 1 characters are returned, and
    // a capacity of 0 gives an empty name.
    if (capacity == 0) return std::string();
    if (result.size() > capacity - 1) result.resize(capacity - 1);
    return result;
}

bool dumpproc_patternValueOf(const std::string& pattern, const std::string& values, char specifier,
                             std::string& value) {
    // Finds the position of the first matching specifier, then takes the value at that position.
    // The pattern "%p %s %e" with "12,11,app" and 's' gives position 1 of 3 and so "11"; with
    // "12,11,a,b" there are four values for three specifiers, and the answer is false. The output
    // is written only on success.
    size_t specifiers = 0;
    size_t wanted = std::string::npos;
    for (size_t index = 0; index + 1 < pattern.size(); ++index) {
        if (pattern[index] != '%') continue;
        ++index;
        if (pattern[index] == '%') continue;
        if (pattern[index] == specifier && wanted == std::string::npos) wanted = specifiers;
        ++specifiers;
    }
    // A value the crashed process chose (its name, its host name) may hold a
    // ',' and move every later one: a position is taken only when the values
    // are exactly as many as the specifiers.
    if (wanted == std::string::npos ||
        static_cast<size_t>(std::count(values.begin(), values.end(), ',')) + 1 != specifiers) {
        return false;
    }
    const std::vector<std::string> split = dumpproc_splitText(values, ',');
    // An empty last value passes the count but is not among the split items: "12,11," counts as
    // three and splits into two.
    if (wanted >= split.size()) return false;
    value = split[wanted];
    return true;
}

// Returns the first line of the file without trailing blanks or control characters, or an empty
// text when the file cannot be opened, is refused or is empty. At most 128 bytes are read.
std::string dumpproc_readWholeCorePattern(const std::string& path) {
    if (path.empty()) return std::string();
    // O_NONBLOCK keeps the open from hanging on a FIFO, which is refused only afterwards. The
    // checks use the open descriptor, so they apply to the very file that is read, even if the
    // name is changed meanwhile.
    const util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::string();
    struct stat status;
    // The pattern names a program run as root: only root may have set it.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::string();
    }
    char buffer[129];
    ssize_t got = processgroupid::pgiutil_readFully(fd.get(), buffer, 128);
    if (got <= 0) return std::string();
    std::string text(buffer, static_cast<size_t>(got));
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
    return text;
}

std::string dumpproc_readCorePatternFile(const std::string& path) {
    std::string text = dumpproc_readWholeCorePattern(path);
    // Only the first word is kept: "|/opt/handler %p %s" becomes "|/opt/handler". The arguments of
    // the program reach the stream as separate words.
    size_t space = text.find(' ');
    if (space != std::string::npos) text.resize(space);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
    return text;
}

// Leading dots are removed, so the name gives neither a hidden file nor "..": "..a/b" becomes
// "a!b". A name made only of dots gives an empty base.
std::string dumpproc_dumpFileBase(const std::string& name) {
    size_t first = name.find_first_not_of('.');
    std::string base = dumpproc_escapeControl(first == std::string::npos ? std::string() : name.substr(first));
    // As the kernel names files after a process: a name is never a path.
    std::replace(base.begin(), base.end(), '/', '!');
    return base;
}

// The name ".app" with pid 12 in "/d" gives "/d/app_12.core". A path that is too long is cut at
// its end, so it may lose the suffix.
std::string dumpproc_getCoreFilePath(const std::string& name, int pid, const std::string& directory) {
    std::string path = directory + "/" + dumpproc_dumpFileBase(name) + "_" + std::to_string(pid) + ".core";
    if (path.size() > PATH_CAPACITY - 1) path.resize(PATH_CAPACITY - 1);
    return path;
}

// Each word stays one argument, whatever blanks it holds, since no shell takes part in the start.
std::vector<std::string> dumpproc_buildNextCoreArgv(const std::string& program, const std::vector<std::string>& words) {
    std::vector<std::string> arguments;
    arguments.reserve(words.size() + 1);
    arguments.push_back(program);
    arguments.insert(arguments.end(), words.begin(), words.end());
    return arguments;
}

// Starts the program named by a '|' pattern with a pipe as its standard input and returns the
// writing end, or an empty descriptor on failure. The path must be absolute, because execv
// searches nowhere. In this process SIGPIPE stays ignored, so a handler that has gone shows as a
// write error, and so does SIGCHLD, so an ended child leaves no zombie. A failed exec is not
// reported here: the child exits and the pipe loses its reader.
util::FileDescriptor dumpproc_startNextCoreApp(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments[0].size() < 2 || arguments[0][1] != '/') return util::FileDescriptor(-1);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_IGN);
    // Everything the child needs is made before fork: it only calls
    // async-signal-safe functions.
    const std::string program = arguments[0].substr(1);
    // Only pointers into the caller's strings are held, so arguments must stay unchanged until the
    // fork. execv needs the null at the end.
    std::vector<char*> vector;
    for (const std::string& argument : arguments) vector.push_back(const_cast<char*>(argument.c_str()));
    vector.push_back(nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        int error = errno;
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "pipe failed, error %i", error);
        dumpproc_dumpLogLine("pipe failed, error %i", error);
        return util::FileDescriptor(-1);
    }
    util::FileDescriptor readEnd(ends[0]);
    util::FileDescriptor writeEnd(ends[1]);
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "fork failed, error %i", error);
        dumpproc_dumpLogLine("fork failed, error %i", error);
        return util::FileDescriptor(-1);
    }
    if (child == 0) {
        // Leaves only through exec or _exit: no owner's destructor runs here.
        if (::dup2(readEnd.get(), 0) != 0) ::_exit(127);
        // No descriptor of the crash-dump program leaks into the handler.
        ::syscall(SYS_close_range, 1u, ~0u, 0u);
        ::open("/dev/null", O_WRONLY);
        ::open("/dev/null", O_WRONLY);
        // Ignored signals stay ignored across exec, so without this the handler would inherit the
        // SIGPIPE and SIGCHLD settings made above. The calls for SIGKILL and SIGSTOP fail without
        // harm.
        struct sigaction defaults = {};
        defaults.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);
        // The signal mask survives exec too, so it is emptied.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(program.c_str(), vector.data());
        // Not abort: a core of this child would come back to the core pattern.
        ::_exit(127);
    }
    // The parent must not keep a reading end: with one open here, a write after the handler's
    // death would never fail with EPIPE.
    readEnd = util::FileDescriptor(-1);
    // Never blocked by a handler that does not read (see HandlerForward).
    (void)::fcntl(writeEnd.get(), F_SETFL, O_WRONLY | O_NONBLOCK);
    return writeEnd;
}

namespace {

// Writes to the earlier handler without ever blocking for long: a handler
// that takes nothing for HANDLER_STALL_MS, or keeps the stream waiting for
// HANDLER_WAIT_BUDGET_MS in all, is given up, so that the own copy and the
// kernel's writer go on.
class HandlerForward {
public:
    // Takes over fd (none when it holds none).
    void attach(util::FileDescriptor fd) { fd_ = std::move(fd); }
    bool open() const { return fd_.get() >= 0; }
    void close() { fd_ = util::FileDescriptor(-1); }
    // Sends everything or gives the handler up. Partial writes go on where they ended, and a
    // failure closes the descriptor, so later calls do nothing and the caller needs no check.
    void write(const unsigned char* data, size_t length) {
        while (fd_.get() >= 0 && length > 0) {
            ssize_t count = dumpproc_sendSome(fd_.get(), data, length);
            if (count > 0) {
                data += count;
                length -= static_cast<size_t>(count);
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) {
                if (waitWritable()) continue;
                DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL,
                             "Next coredump app does not read its input, giving it up.");
            } else {
                DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                             "Failed piping to next coredump app. The application might have closed the pipe.");
            }
            close();
        }
    }

private:
    bool waitWritable() {
        // The wait is bounded by the stall limit and by what is left of the budget for the whole
        // stream. waitedMs_ is never reset, so a handler that is slow again and again runs out of
        // it as well.
        const int limit = std::min(HANDLER_STALL_MS, HANDLER_WAIT_BUDGET_MS - waitedMs_);
        if (limit <= 0) return false;
        struct pollfd entry = {fd_.get(), POLLOUT, 0};
        struct timespec start, end;
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        int ready = ::poll(&entry, 1, limit);
        ::clock_gettime(CLOCK_MONOTONIC, &end);
        // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s gives 2000
        // - 800 = 1200 ms.
        waitedMs_ += static_cast<int>((end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000);
        // POLLERR (the handler closed its end) is left to the next write.
        return ready > 0 || (ready < 0 && errno == EINTR);
    }
    util::FileDescriptor fd_{-1};
    int waitedMs_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- input

int dumpproc_openCoreInput(const std::string& inputPath, bool attach, int globalPid, int crashTid) {
    // A named file goes before attaching, and attaching before standard input, which is descriptor
    // 0. A negative result means that no core can be read; the reason is then in the dump log.
    if (!inputPath.empty()) {
        int fd = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) dumpproc_dumpLogLine("Failed to open input core file \"%s\"", inputPath.c_str());
        return fd;
    }
    if (!attach) return 0;
    int fd = dumpproc_startCoreProducer(globalPid, crashTid);
    if (fd < 0) dumpproc_dumpLogLine("Failed to create core dump");
    return fd;
}

// ---------------------------------------------------------------- stream

namespace {

// One string shared by the stream function, which clears and sets it, and the public accessor
// below. Being local to the function, it is made on first use.
std::string& coreLossReason() {
    static std::string reason;
    return reason;
}

// The earlier core file, when the earlier pattern names one.
std::unique_ptr<SparseFileWriter> openEarlierFile(const std::string& pattern, const std::string& patternPath,
                                                  int globalPid, int64_t sizeLimit, const char* patternValues,
                                                  std::string& path) {
    // A limit of 0 means no earlier file at all, and a negative one means no limit. The pattern
    // must not be empty, as its first character is read below.
    if (sizeLimit == 0) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                     "Original core file size limit is 0 - skipping original dump creation");
        return nullptr;
    }
    const bool relative = pattern[0] != '/';
    std::string shown;
    // The folder's name serves only for the log and for the length left to the file name. The file
    // itself is created through a descriptor of the folder, not through this text.
    if (relative) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%i/cwd", globalPid);
        char cwd[PATH_CAPACITY];
        // A gone process's pid may name another's folder.
        ssize_t length = dumpproc_crashedProcessStayed() ? ::readlink(link, cwd, sizeof cwd - 1) : -1;
        if (length < 0) {
            DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL,
                         "Failed to get working directory of pid %i, can not write core file at original core "
                         "pattern location",
                         globalPid);
            return nullptr;
        }
        shown.assign(cwd, static_cast<size_t>(length));
        shown += '/';
    }
    std::string name;
    // With values the pattern is expanded, and the folder's length is taken off the capacity so
    // that both together stay within PATH_CAPACITY. Without values the pattern is used literally,
    // any '%' included.
    if (patternValues != nullptr) {
        name = dumpproc_expandCorePattern(dumpproc_splitText(patternValues, ','), pattern,
                                          PATH_CAPACITY > shown.size() ? PATH_CAPACITY - shown.size() : 0);
    } else {
        if (pattern.find('%') != std::string::npos) {
            DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "'%%' char found in %s, but no pattern params passed",
                         patternPath.c_str());
        }
        name = pattern;
    }
    if (name.empty()) return nullptr;
    path = shown + name;
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Writing to original core file location: '%s'", path.c_str());
    if (sizeLimit < 0) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Original core file size limit is: unlimited");
    } else {
        // The limit is capped for the message only, since it is printed as an int; the 64-bit
        // value still governs the writing.
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Original core file size limit is: %i bytes",
                     static_cast<int>(std::min<int64_t>(sizeLimit, INT32_MAX)));
    }
    std::unique_ptr<SparseFileWriter> file = createEarlierCoreFile(globalPid, name, relative);
    if (!file) DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed to open '%s' for writing", path.c_str());
    return file;
}

}  // namespace

// Returns a reference to the shared string, so its text changes with the next stream; a caller
// that needs it longer must copy it.
const std::string& dumpproc_coreLossReason() { return coreLossReason(); }

bool dumpproc_writeCoreStream(int input, const std::string& processName, int globalPid,
                              const std::string& dumpDirectory, bool wantEarlier, const std::vector<std::string>& words,
                              int64_t sizeLimit, const char* patternValues, const DumpSizeEstimate& estimate) {
    return dumpproc_writeCoreStream(dumpproc_getOriginalCorePatternPath(), input, processName, globalPid, dumpDirectory,
                                    wantEarlier, words, sizeLimit, patternValues, estimate);
}

bool dumpproc_writeCoreStream(const std::string& patternPath, int input, const std::string& processName, int globalPid,
                              const std::string& dumpDirectory, bool wantEarlier, const std::vector<std::string>& words,
                              int64_t sizeLimit, const char* patternValues, const DumpSizeEstimate& estimate) {
    // Turns false only through the own copy, when it cannot be created, written or finished. A
    // failing earlier file or handler is logged and leaves it true.
    bool result = true;
    // Cleared first, so that a reason from an earlier stream is not reported for this one.
    coreLossReason().clear();
    std::unique_ptr<SparseFileWriter> earlierFile;
    std::string earlierPath;
    HandlerForward handler;
    if (!wantEarlier) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Skipping creation of original dump");
    } else {
        const std::string pattern = dumpproc_readCorePatternFile(patternPath);
        if (pattern.empty()) {
            DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed to read next core dump application path from: '%s'",
                         patternPath.c_str());
        } else if (pattern[0] == '|') {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Starting next coredump app: '%s'", pattern.c_str());
            handler.attach(dumpproc_startNextCoreApp(dumpproc_buildNextCoreArgv(pattern, words)));
            if (!handler.open()) {
                DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL,
                             "Failed to open next application for passing core dump file.");
            }
        } else {
            earlierFile = openEarlierFile(pattern, patternPath, globalPid, sizeLimit, patternValues, earlierPath);
        }
    }

    // Nothing is read where nothing takes the core: the kernel's writer is let
    // go at once.
    if (wantEarlier && dumpDirectory.empty() && !handler.open() && !earlierFile) return true;

    std::unique_ptr<SparseFileWriter> own;
    std::string ownPath;
    // An empty directory means that no own copy is wanted, which is not a failure.
    if (!dumpDirectory.empty()) {
        ownPath = dumpproc_getCoreFilePath(processName, globalPid, dumpDirectory);
        try {
            // A dump directory holds only files this run made.
            own = std::make_unique<SparseFileWriter>(ownPath, true);
        } catch (const std::exception&) {
            DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed to create file to write coredump to.");
            result = false;
        }
    }

    const bool reduce = dumpproc_coreReductionOn(estimate);
    struct stat inputStatus;
    // Only a regular file has a size to check the headers against. For a pipe the value is 0,
    // which the reducer takes as unknown.
    const uint64_t streamSize = ::fstat(input, &inputStatus) == 0 && S_ISREG(inputStatus.st_mode)
                                    ? static_cast<uint64_t>(inputStatus.st_size)
                                    : 0;
    // The estimated stack size is the limit: load segments larger than it in memory lose their
    // contents in the own copy.
    CoreReducer reducer(reduce ? estimate.estimatedStackSize : 0, streamSize);
    const uint64_t granularity = reduce ? DATA_BLOCK : PLAIN_BLOCK;

    std::vector<unsigned char> buffer(READ_SIZE);
    // Nothing of a core only passed on is kept: it waits for input briefly
    // and judges its rate over seconds.
    const bool forwardOnly = dumpDirectory.empty();
    CoreInput reader(input, dumpproc_readLimits().minCoreInputRate, forwardOnly ? FORWARD_STALL_MS : CORE_STALL_MS,
                     forwardOnly ? FORWARD_RATE_WINDOW_MS : CORE_RATE_WINDOW_MS);
    uint64_t total = 0;
    uint64_t earlierWritten = 0;
    for (;;) {
        // While headers are awaited the read asks for exactly their size, so that no data follows
        // them in the buffer.
        uint64_t want = reduce ? reducer.wanted() : 0;
        if (want == 0) want = READ_SIZE;
        // A header table can exceed the read size: 65534 entries of 56 bytes are 3669904 bytes.
        if (buffer.size() < want) buffer.resize(want);
        ssize_t got = reader.read(buffer.data(), want);
        // The end of the input, a read error and a stop all end the loop; only the stop is told
        // apart afterwards.
        if (got <= 0) break;
        const uint64_t length = static_cast<uint64_t>(got);
        const uint64_t begin = total;
        total += length;

        // The earlier targets get the bytes as read, before the reduction
        // rewrites the own copy's headers.
        if (earlierFile) {
            uint64_t amount = length;
            // The subtraction cannot go below 0, as the file is dropped as soon as the limit is
            // reached. With a limit of 1500000 and full reads, the first piece writes 1048576
            // bytes and the second the remaining 451424.
            if (sizeLimit >= 0) amount = std::min<uint64_t>(amount, static_cast<uint64_t>(sizeLimit) - earlierWritten);
            int64_t written = earlierFile->writeSparse(buffer.data(), amount, granularity);
            if (written < static_cast<int64_t>(amount)) {
                DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed writing to '%s'. Coredump file may be corrupt.",
                             earlierPath.c_str());
                // The file is closed without being discarded, so what was written is left to the
                // user.
                earlierFile.reset();
            } else {
                earlierWritten += amount;
                if (sizeLimit >= 0 && earlierWritten >= static_cast<uint64_t>(sizeLimit)) {
                    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Max original core file size reached, truncating file.");
                    earlierFile.reset();
                }
            }
        }
        handler.write(buffer.data(), length);

        // Without an own copy the loop still goes on, because the earlier targets are fed from the
        // same reads.
        if (!own) continue;
        bool ownFailed = false;
        // Every byte of the own copy is the run's: its writer takes them from the budget first.
        auto writeOwn = [&](const unsigned char* data, uint64_t size, uint64_t pieces) {
            return own->writeSparse(data, size, pieces) == static_cast<int64_t>(size);
        };
        // A short write sets no errno: it means the file system is full.
        errno = 0;
        if (reduce && !reducer.inDataPhase()) {
            reducer.takeHeaders(buffer.data(), length);
            // Written after takeHeaders, so the own copy gets the changed table. Pieces that were
            // refused as headers are written too, just unchanged.
            ownFailed = !writeOwn(buffer.data(), length, PLAIN_BLOCK);
        } else {
            // Positions count from the start of the stream, as the dropped ranges do, and begin
            // turns them into places in the buffer. A dropped range is passed over without
            // writing, so later bytes move up to where the rewritten headers expect them.
            uint64_t position = begin;
            while (!ownFailed && position < total) {
                bool keep = true;
                const uint64_t until = reduce ? reducer.keptUntil(position, total, keep) : total;
                if (keep) ownFailed = !writeOwn(buffer.data() + (position - begin), until - position, granularity);
                position = until;
            }
        }
        if (ownFailed && dumpproc_budgetEnded()) {
            // The dump ends here (its line is written): the partial core goes.
            own->discard();
            own.reset();
            result = false;
        } else if (ownFailed) {
            // Saved at once, because the logging calls below may change errno.
            const int error = errno;
            DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL,
                         "Failed writing to '%s'. Compressed coredump file may be corrupt.", ownPath.c_str());
            result = false;
            // These errors count as lack of space, with 0 for a short write. After any other error
            // the partial file is closed but stays.
            if (error == 0 || error == ENOSPC || error == EDQUOT || error == EFBIG) {
                // A partial core only fills the disk further: it goes.
                own->discard();
                DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "%s '%s'", CORE_REMOVED_NO_SPACE, ownPath.c_str());
                dumpproc_dumpLogLine("%s '%s'", CORE_REMOVED_NO_SPACE, ownPath.c_str());
                coreLossReason() = CORE_REMOVED_NO_SPACE;
            }
            own.reset();
        }
    }
    // Applies only to an own copy that is still open; one that failed before keeps its own reason
    // and result.
    if (reader.stopped() && own) {
        // A core cut short shows no crash whole: it takes no room.
        own->discard();
        own.reset();
        result = false;
        coreLossReason() = reader.stopLine();
    }
    // Closing the handler's pipe is what tells it that the core has ended.
    earlierFile.reset();
    own.reset();
    handler.close();
    return result;
}

}  // namespace dumpproc
