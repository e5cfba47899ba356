/*
 * Works out where one run writes its files: the base directory is walked or created from the root,
 * a name for this run is appended, and the result is kept in the DumpContext. Resolving only
 * builds the stamped names; the directories themselves are made later by the claim functions, so
 * dumpproc_resolveDirectories has to run before them. The owner and quota lookups read the bases
 * it left in the context. Failure travels as an empty string, which the claim functions take as
 * "no directory".
 */
#include "dumpproc/DumpDirectories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "dumpproc/DumpModes.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/settings/DumpSettings.h"

namespace dumpproc {

namespace {

// Serves two purposes: the limit passed when reading the sysroot link, and the longest stamped
// path that is handed out.
const size_t LINK_PATH_LIMIT = 4095;
const mode_t SHARED_BASE_MODE = 01777;

// Both stamped directories of a run must carry the same time: dumpproc_claimCrashReportDirectory
// compares the paths to see that alerts and reports share a directory. The static is therefore
// filled on the first call and reused, even if the clock has moved on. 2024-03-05 14:07:09 gives
// "20240305140709".
const std::string& runTimeStamp() {
    static const std::string stamp = [] {
        time_t now = ::time(nullptr);
        struct tm local = {};
        ::localtime_r(&now, &local);
        char text[32];
        size_t length = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
        return std::string(text, length);
    }();
    return stamp;
}

// Opens one component below parent, creating it when missing, without
// following a link; -1 (with a warning) for a link, a non-directory or a
// directory of another user than root or this program's.
int openOrMakeTrustedDirectory(int parent, const std::string& name, const std::string& shown) {
    // O_NOFOLLOW only guards the last component of a path, which is enough here because each call
    // passes a single name relative to an open parent.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    // Only a missing entry is created; an error for a link or a plain file goes straight to the
    // warning. The second open decides, whoever made the directory.
    if (fd < 0 && errno == ENOENT) {
        (void)::mkdirat(parent, name.c_str(), 0775);  // one made at the same time is fine
        fd = ::openat(parent, name.c_str(), flags);
    }
    // The checks look at the opened descriptor, not at the name, so a later rename cannot change
    // what was checked.
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Dump base directory %s: %s is no directory (or a link)",
                     shown.c_str(), name.c_str());
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Dump base directory %s: %s belongs to user %u, not used",
                     shown.c_str(), name.c_str(), static_cast<unsigned>(status.st_uid));
        ::close(fd);
        return -1;
    }
    // The caller owns the returned descriptor and closes it; parent stays open.
    return fd;
}

// Every user's dumps go below the base: others may add their own directories
// but never remove or rename one of another user. The path is walked from the
// root on descriptors, so that no link planted in it is ever followed.
bool prepareBase(const std::string& base) {
    if (base.empty() || base[0] != '/') {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Dump base directory %s is no absolute path", base.c_str());
        return false;
    }
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool walked = false;
    // "/var//dumps" yields "var", then an empty name that is skipped, then "dumps"; the last name
    // ends at base.size(), which moves start past the end.
    for (size_t start = 1; fd >= 0 && start < base.size();) {
        size_t end = base.find('/', start);
        if (end == std::string::npos) end = base.size();
        const std::string name = base.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        // A ".." gives -1, just as a failed open does, and that ends the loop; the parent is
        // closed in either case.
        int next = name == ".." ? -1 : openOrMakeTrustedDirectory(fd, name, base);
        walked = true;
        if (name == "..") {
            DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Dump base directory %s holds \"..\", not used", base.c_str());
        }
        ::close(fd);
        fd = next;
    }
    if (fd >= 0 && !walked) {
        // The file system root is never made everyone's.
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) return false;
    struct stat status;
    // The umask strips bits from a mode given to mkdirat, so the shared mode is set explicitly.
    // Only a base of this program's user is changed, and a failed change does not reject the base.
    if (::fstat(fd, &status) == 0 && (status.st_mode & 07777) != SHARED_BASE_MODE && status.st_uid == ::geteuid()) {
        (void)::fchmod(fd, SHARED_BASE_MODE);
    }
    ::close(fd);
    return true;
}

}  // namespace

std::string dumpproc_makeDumpDirectory(const std::string& base, int globalPid) {
    if (base.empty() || !prepareBase(base)) return std::string();
    std::string directory = base + "/" + runTimeStamp() + "_" + std::to_string(globalPid);
    if (directory.size() > LINK_PATH_LIMIT) directory.resize(LINK_PATH_LIMIT);
    return directory;
}

// A missing setting is treated like an empty base and yields "".
std::string dumpproc_getStampedDirectory(const char* key, int globalPid) {
    ConfigText base = dumpproc_readConfigString("[general]", key);
    return dumpproc_makeDumpDirectory(base ? base.get() : "", globalPid);
}

// An output directory given on the command line is used as it is, for the log too. A given base
// gets a stamped directory below it. With neither, the settings name the bases of both the dump
// and the report directory.
void dumpproc_resolveDirectories(DumpContext& context) {
    if (!context.outputDir.empty()) {
        context.logDirectory = context.outputDir;
        context.outputBase = context.outputDir;
        return;
    }
    ConfigText logDir = dumpproc_readConfigString("[general]", "logDir");
    if (logDir) context.logDirectory = logDir.get();
    if (context.outputBase.empty()) {
        context.outputDir = dumpproc_getStampedDirectory("supportAlertDir", context.globalPid);
        context.outputBase = dumpproc_directoryOf(context.outputDir);
        context.crashReportDir = dumpproc_getStampedDirectory("crashReportDir", context.globalPid);
    } else {
        context.outputDir = dumpproc_makeDumpDirectory(context.outputBase, context.globalPid);
    }
    // The flags mark names built here, for which dumpproc_claimDirectory refuses a directory that
    // already exists.
    context.outputDirStamped = !context.outputDir.empty();
    context.crashReportDirStamped = !context.crashReportDir.empty();
}

// The namespace test comes last so that it overrides the option as well: pid 7 with globalPid 4711
// gives "/proc/4711/root".
void dumpproc_resolveSysroot(DumpContext& context) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%i/root", context.globalPid);
    if (context.sysroot.empty()) {
        const std::string target = dumpproc_readLink(link, LINK_PATH_LIMIT);
        if (!target.empty()) context.sysroot = target;
    }
    if (context.pid != context.globalPid) context.sysroot = link;
}

bool dumpproc_claimDirectory(const std::string& directory, bool stamped, uid_t owner, bool& created) {
    created = false;
    if (directory.empty()) return false;
    // Creating is itself the test for existence, so two runs can never both believe they made the
    // directory.
    if (::mkdir(directory.c_str(), 0777) == 0) {
        created = true;
        dumpproc_tagDumpDirectory(directory, owner);
        return true;
    }
    if (errno != EEXIST) return false;
    if (stamped) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Directory %s exists already, not written into",
                     directory.c_str());
        return false;
    }
    struct stat status;
    return ::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

DumpOwner dumpproc_dumpOwnerOf(const DumpContext& context) {
    DumpOwner owner;
    owner.user = context.crashingUser;
    owner.bases.push_back(context.outputBase);
    const size_t slash = context.crashReportDir.rfind('/');
    // "/var/reports/20240305140709_4711" adds "/var/reports"; an empty path or one directly below
    // the root adds nothing.
    if (slash != std::string::npos && slash > 0) owner.bases.push_back(context.crashReportDir.substr(0, slash));
    return owner;
}

// The first attempt settles the outcome: success keeps the path, failure clears it, and later
// calls return it without another quota check or mkdir.
const std::string& dumpproc_claimCrashReportDirectory(DumpContext& context) {
    if (!context.crashReportDirClaimed && !context.crashReportDir.empty()) {
        bool created = false;
        // The same base for alerts and reports: the dump directory this run
        // made holds the report too.
        if (context.outputDirCreated && context.crashReportDir == context.outputDir) {
            context.crashReportDirClaimed = true;
            return context.crashReportDir;
        }
        // Checked on the reports' own file system.
        const size_t slash = context.crashReportDir.rfind('/');
        const std::string base = slash != std::string::npos && slash > 0 ? context.crashReportDir.substr(0, slash) : "";
        // The quota is asked first, so a refused report leaves no empty directory behind.
        if (!dumpproc_fitsDumpQuota(dumpproc_dumpOwnerOf(context), CRASH_REPORT_ESTIMATE, "write crash report", base) ||
            !dumpproc_claimDirectory(context.crashReportDir, context.crashReportDirStamped, context.crashingUser,
                                     created)) {
            context.crashReportDir.clear();
        }
        context.crashReportDirClaimed = true;
    }
    return context.crashReportDir;
}

}  // namespace dumpproc
