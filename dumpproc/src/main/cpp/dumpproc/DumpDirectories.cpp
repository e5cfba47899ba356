#include "dumpproc/DumpDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "dumpproc/DumpModes.h"
#include "dumpproc/DumpPaths.h"
#include "dumpproc/DumpProcLog.h"
#include "dumpproc/DumpSettings.h"
#include "dumpproc/FileOperations.h"

namespace dumpproc {

namespace {

const size_t PATH_LIMIT = 4095;
const mode_t SHARED_BASE_MODE = 01777;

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

// Every user's dumps go below the base: others may add their own directories
// but never remove or rename one of another user.
bool prepareBase(const std::string& base) {
    dumpproc_makeDirectoryPath(base);
    struct stat status;
    if (::lstat(base.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Dump base directory %s is no directory", base.c_str());
        return false;
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Dump base directory %s belongs to user %u, not used",
                     base.c_str(), static_cast<unsigned>(status.st_uid));
        return false;
    }
    if ((status.st_mode & 07777) != SHARED_BASE_MODE && status.st_uid == ::geteuid()) {
        (void)::chmod(base.c_str(), SHARED_BASE_MODE);
    }
    return true;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string dumpproc_makeDumpDirectory(const std::string& base, int globalPid) {
    if (base.empty() || !prepareBase(base)) return std::string();
    std::string directory = base + "/" + runTimeStamp() + "_" + std::to_string(globalPid);
    if (directory.size() > PATH_LIMIT) directory.resize(PATH_LIMIT);
    return directory;
}

std::string dumpproc_getStampedDirectory(const char* key, int globalPid) {
    ConfigText base = dumpproc_readConfigString("[general]", key);
    return dumpproc_makeDumpDirectory(base ? base.get() : "", globalPid);
}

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
        context.outputBase = directoryOf(context.outputDir);
        context.crashReportDir = dumpproc_getStampedDirectory("crashReportDir", context.globalPid);
    } else {
        context.outputDir = dumpproc_makeDumpDirectory(context.outputBase, context.globalPid);
    }
    context.outputDirStamped = !context.outputDir.empty();
    context.crashReportDirStamped = !context.crashReportDir.empty();
}

void dumpproc_resolveSysroot(DumpContext& context) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%i/root", context.globalPid);
    if (context.sysroot.empty()) {
        const std::string target = dumpproc_readLink(link, PATH_LIMIT);
        if (!target.empty()) context.sysroot = target;
    }
    if (context.pid != context.globalPid) context.sysroot = link;
}

bool dumpproc_claimDirectory(const std::string& directory, bool stamped, bool& created) {
    created = false;
    if (directory.empty()) return false;
    if (::mkdir(directory.c_str(), 0777) == 0) {
        created = true;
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

const std::string& dumpproc_claimCrashReportDirectory(DumpContext& context) {
    if (!context.crashReportDirClaimed && !context.crashReportDir.empty()) {
        bool created = false;
        if (!dumpproc_claimDirectory(context.crashReportDir, context.crashReportDirStamped, created)) {
            context.crashReportDir.clear();
        }
        context.crashReportDirClaimed = true;
    }
    return context.crashReportDir;
}

}  // namespace dumpproc
