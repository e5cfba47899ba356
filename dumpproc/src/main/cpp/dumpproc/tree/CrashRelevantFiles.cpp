/*
 * Chooses the filter that says which files explain a crash, from the technology type of the
 * crashed process, and provides the file access used to list, measure and copy such files. Paths
 * are opened through helpers that take a root, so they mean what they mean to the process.
 * Measuring and copying go through one shared check made at opening time; since each opens the
 * file anew, one that was measured can still be refused at the copy. No state is kept between
 * calls.
 */
#include "dumpproc/tree/CrashRelevantFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/capture/ProcessIdentity.h"
#include "dumpproc/tree/JavaCrashRelevantFilesFilter.h"
#include "dumpproc/tree/VarnishCrashRelevantFilesFilter.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

// The values index FILTER_NAMES, so a new kind needs its name at the same position there and its
// own case in the factory's switch.
enum class FilterKind { BASE, JAVA, VARNISH };

FilterKind filterKindOf(int type) {
    // The range test relies on the type numbers from PGI_TYPE_JAVA to PGI_TYPE_JBOSS standing next
    // to each other; ColdFusion is tested by itself. A type that matches neither this test nor
    // Varnish gets the base filter.
    if ((type >= processgroupid::PGI_TYPE_JAVA && type <= processgroupid::PGI_TYPE_JBOSS) ||
        type == processgroupid::PGI_TYPE_COLDFUSION) {
        return FilterKind::JAVA;
    }
    return type == processgroupid::PGI_TYPE_VARNISH ? FilterKind::VARNISH : FilterKind::BASE;
}

// The filter each kind instantiates, as its log line names it.
const char* const FILTER_NAMES[] = {
    "default filter (ICrashRelevantFilesFilter)",
    "JavaCrashRelevantFilesFilter",
    "VarnishCrashRelevantFilesFilter",
};

const size_t CRASH_FILE_COPY_BLOCK = 4096;

}  // namespace

const char* dumpproc_technologyTypeName(int type) {
    return processgroupid::processgroupid_getProcessGroupTypeName(type);
}

std::unique_ptr<ICrashRelevantFilesFilter> dumpproc_createCrashFilesFilter(int pid, int type,
                                                                           const std::string& rootPrefix) {
    // For pid 0 there is no process whose input could be read, so the filter is built on a null
    // record.
    return dumpproc_createCrashFilesFilter(pid, type, rootPrefix,
                                           pid != 0 ? processgroupid_getProcessGroupIdInput(pid) : nullptr);
}

std::unique_ptr<ICrashRelevantFilesFilter> dumpproc_createCrashFilesFilter(int pid, int type,
                                                                           const std::string& rootPrefix,
                                                                           std::unique_ptr<ProcessInputRecord> record) {
    // Without a process the type and record passed in are discarded: pid 0 with a Java type still
    // yields the base filter, holding no record.
    if (pid == 0) {
        type = 0;
        record.reset();
    }
    FilterKind kind = filterKindOf(type);
    if (dumpproc_isLogged(LOG_INFO, COMPONENT_GENERAL)) {
        const char* name = dumpproc_technologyTypeName(type);
        // The name is null for a type number outside the known ones, and a null must not reach %s.
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "For type %s[%d]: %s instatiated", name != nullptr ? name : "", type,
                     FILTER_NAMES[static_cast<int>(kind)]);
    }
    switch (kind) {
        case FilterKind::JAVA:
            return std::unique_ptr<ICrashRelevantFilesFilter>(
                new JavaCrashRelevantFilesFilter(std::move(record), rootPrefix));
        case FilterKind::VARNISH:
            return std::unique_ptr<ICrashRelevantFilesFilter>(
                new VarnishCrashRelevantFilesFilter(std::move(record), rootPrefix));
        case FilterKind::BASE:
            break;
    }
    return std::unique_ptr<ICrashRelevantFilesFilter>(new ICrashRelevantFilesFilter(std::move(record), rootPrefix));
}

std::vector<std::string> dumpproc_listDirectory(const std::string& directory, bool skipDirectories,
                                                const std::string& root) {
    std::vector<std::string> paths;
    const int fd = dumpproc_openInRoot(root, directory, O_RDONLY | O_DIRECTORY);
    DIR* stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (stream == nullptr) {
        // A successful fdopendir takes over the descriptor, and closedir then closes it; only when
        // it fails is the descriptor still ours to close. The caller gets an empty list, the same
        // as for an empty directory.
        if (fd >= 0) ::close(fd);
        return paths;
    }
    while (struct dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // The entry's own type counts, so a symbolic link to a directory is kept.
        if (skipDirectories && entry->d_type == DT_DIR) continue;
        // Paths carry the directory as it was passed, without the root: an entry "a" of "/tmp"
        // listed below some root comes back as "/tmp/a".
        paths.push_back(directory + "/" + entry->d_name);
    }
    ::closedir(stream);
    return paths;
}

namespace {

// The listed file opened as the process sees it below root when it may be
// copied: a regular file of the owner's, at most CRASH_FILE_SIZE_LIMIT bytes.
int openCopyable(const std::string& root, const std::string& path, uid_t owner, struct stat& status) {
    util::FileDescriptor in(dumpproc_openRegularInRoot(root, path, &status));
    // The descriptor is tested first because status is of use only after a successful open. The
    // limit is inclusive: 67108864 bytes pass, one more is refused.
    if (in.get() < 0 || status.st_uid != owner || static_cast<uint64_t>(status.st_size) > CRASH_FILE_SIZE_LIMIT) {
        return -1;
    }
    // Ownership goes to the caller, which wraps the descriptor again; without the release it would
    // be closed on return.
    return in.release();
}

}  // namespace

bool dumpproc_measureCrashRelevantFile(const std::string& root, const std::string& path, uid_t owner, uint64_t& size) {
    struct stat status;
    const util::FileDescriptor in(openCopyable(root, path, owner, status));
    // On false, size keeps whatever the caller had in it.
    if (in.get() < 0) return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool dumpproc_copyCrashRelevantFile(const std::string& root, const std::string& path, uid_t owner, uint64_t limit,
                                    const std::function<bool(const char* data, size_t length)>& write) {
    struct stat status;
    const util::FileDescriptor in(openCopyable(root, path, owner, status));
    if (in.get() < 0) return false;
    char buffer[CRASH_FILE_COPY_BLOCK];
    // At most the size seen at the check (and the limit): a growing log is cut there.
    uint64_t left = std::min(static_cast<uint64_t>(status.st_size), limit);
    while (left > 0) {
        // Each read asks for no more than what is left, so the total cannot pass the bound even if
        // the file has grown. With 5000 bytes left, the first read asks for 4096 and, if it is
        // filled, the second for 904.
        const ssize_t count = ::read(in.get(), buffer, left < sizeof buffer ? left : sizeof buffer);
        if (count <= 0) break;
        // A write that returns false ends the copy at once; blocks handed over before it are not
        // taken back here, so the receiver may hold a partial file.
        if (!write(buffer, static_cast<size_t>(count))) return false;
        left -= static_cast<uint64_t>(count);
    }
    return true;
}

}  // namespace dumpproc
