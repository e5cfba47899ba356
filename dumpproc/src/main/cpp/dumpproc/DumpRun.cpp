#include "dumpproc/DumpRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

#include "dumpproc/CoreMode.h"
#include "dumpproc/DumpContext.h"
#include "dumpproc/DumpModes.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/UserMounts.h"
#include "dumpproc/capture/CoreWriter.h"
#include "dumpproc/capture/ProcessIdentity.h"
#include "dumpproc/privilege/CrashOwner.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/settings/CommandLine.h"
#include "dumpproc/settings/DumpSettings.h"
#include "dumpproc/tree/CrashRelevantFiles.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/PgiUtil.h"

namespace dumpproc {

namespace {

// The kernel starts the core pattern's program as a child of its thread daemon.
const pid_t KERNEL_THREAD_DAEMON = 2;

// The uid the kernel passed for the crash: the "-kp" value of the earlier
// pattern's "%u"; false without one.
bool kernelPassedUid(const std::string& values, uid_t& uid) {
    std::string value;
    if (values.empty() || !dumpproc_patternValueOf(dumpproc_readWholeCorePattern(dumpproc_getOriginalCorePatternPath()),
                                                   values, 'u', value)) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 ||
        number >= static_cast<uid_t>(-1)) {
        return false;
    }
    uid = static_cast<uid_t>(number);
    return true;
}

int run(int argc, char** argv) {
    time_t now = ::time(nullptr);
    DumpContext context;
    ::gmtime_r(&now, &context.startTime);

    DumpOptions options;
    bool accepted = dumpproc_parseCommandLine(argc, argv, options);
    options.arguments = argv;
    bool otherMode = !options.reportFile.empty() || options.inproc || options.inprocText || options.inprocPrint;
    if (!accepted || (options.pid == 0 && !otherMode)) {
        dumpproc_printUsage(stdout);
        return 1;
    }
    ::umask(077);

    const DumpSettings switches = dumpproc_readDumpSwitches(options.force);
    const bool force = switches.forceDump;
    const bool prevent = switches.preventDump;
    const bool remove = switches.removeDump;
    if (force) DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Force dump was set - forcing dump creation");
    if (prevent) DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Prevent dump was set - prevention dump creation");

    context.globalPid = options.globalPid != 0 ? options.globalPid : options.pid;
    context.pid = options.pid;
    context.signal = options.signal;
    context.processName = options.processName;
    context.sysroot = options.sysroot;
    context.outputBase = options.outputBase;
    context.outputDir = options.outputDir;
    context.reportFile = options.reportFile;
    context.suppressionConfig = options.suppressionConfig;
    context.summaryLines = options.summaryLines;
    context.prevent = prevent;
    context.force = force;
    context.remove = remove;
    if (force && prevent) {
        DUMPPROC_LOG(LOG_SEVERE, COMPONENT_GENERAL, "Force dump and Prevent dump flags are set both!");
        return 1;
    }
    // The dump tool's switch comes before anything is made or anything of the
    // process is read.
    if (!otherMode && dumpproc_dumpToolDisabled(context)) return 0;
    dumpproc_resolveDirectories(context);
    if (!otherMode) dumpproc_openCoreModeLog(context);
    // The kernel's run reads the process only while it is the one dumping: a
    // pid whose process exited may name another user's by now.
    const bool kernelRun =
        !otherMode && options.inputCoreFile.empty() && !options.attach && ::getppid() == KERNEL_THREAD_DAEMON;
    context.processGone = kernelRun && !dumpproc_holdCrashedProcess(context.globalPid);
    if (context.processName.empty()) {
        const std::string target = context.processGone
                                       ? std::string()
                                       : dumpproc_readLink("/proc/" + std::to_string(context.globalPid) + "/exe");
        context.processName = !target.empty() ? processgroupid::pgiutil_baseName(target.c_str()) : "unknown";
    }
    // Files the crashed process names are read with its rights (nobody's when
    // it is gone already).
    FileSystemIdentity identity;
    uid_t realUid = 0;
    const bool seen = !context.processGone && dumpproc_readFileSystemIdentity(context.globalPid, identity, &realUid);
    // Every limit counts the crash against the person who owns it, whichever
    // of its uids crashed: the one who ran it (the kernel's "%u"), not the
    // owner of a set-id file.
    CrashIds ids = dumpproc_readCrashIds(context.globalPid, seen, realUid);
    if (kernelRun && !dumpproc_crashedProcessStayed()) {
        // It exited while being read: what was read may be the next holder's.
        context.processGone = true;
        identity = FileSystemIdentity();
        ids = dumpproc_readCrashIds(context.globalPid, false, 0);
    }
    dumpproc_setProcessFileIdentity(&identity);
    dumpproc_setCrashedProcessMounts(context.globalPid);
    ids.kernelUidKnown = kernelPassedUid(options.kernelParameters, ids.kernelUid);
    // Not the kernel's run: whoever started it named the crash.
    ids.startedByHand = !options.inputCoreFile.empty() || otherMode;
    ids.starterUid = ::getuid();
    context.personKnown = dumpproc_findCrashOwner(ids, context.crashingUser);
    context.namespaceUnread = dumpproc_namespaceUnread(ids);
    context.forwardKey = dumpproc_forwardKeyOf(ids, context.personKnown, context.crashingUser);
    dumpproc_setCrashOwner(context.crashingUser);
    context.sysrootOption = options.sysroot;
    // A crash's group is computed by a child: in the core mode only once the
    // instance limit let it through.
    if (otherMode) dumpproc_identifyCrash(context);

    if (!context.reportFile.empty()) return dumpproc_runSummaryMode(context) ? 0 : 1;
    if (otherMode) {
        if (context.logDirectory.empty()) return 1;
        dumpproc_openLog(context.logDirectory.c_str());
        return dumpproc_runStoreMode(context, options) ? 0 : 1;
    }
    return dumpproc_handleCore(context, options);
}

// Standard input, output and error that the starter left closed (the kernel
// gives only input) are /dev/null, so that no file of the run takes their
// numbers and a child is never handed one as its standard descriptor.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

}  // namespace

void dumpproc_identifyCrash(DumpContext& context) {
    // The filter reads the same input the group was computed from.
    std::unique_ptr<ProcessInputRecord> input;
    context.group = processgroupid_calculateForProcess(context.globalPid, &input);
    context.filesFilter = dumpproc_createCrashFilesFilter(context.globalPid, context.group->processGroupType,
                                                          context.sysrootOption, std::move(input));
}

int dumpproc_run(int argc, char** argv) {
    openStandardDescriptors();
    // Nothing thrown may end the program without a status: the kernel waits for it.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        DUMPPROC_LOG(LOG_SEVERE, COMPONENT_GENERAL, "Dump process failed: %s", error.what());
    } catch (...) {
        DUMPPROC_LOG(LOG_SEVERE, COMPONENT_GENERAL, "Dump process failed");
    }
    return 1;
}

}  // namespace dumpproc
