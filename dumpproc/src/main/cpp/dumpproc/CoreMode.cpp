#include "dumpproc/CoreMode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>

#include "dumpproc/DumpDirectories.h"
#include "dumpproc/DumpLogHeader.h"
#include "dumpproc/DumpModes.h"
#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/DumpTree.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunBudget.h"
#include "dumpproc/base/RunDeadline.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/capture/CoreWriter.h"
#include "dumpproc/capture/ProcessIdentity.h"
#include "dumpproc/privilege/DroppedChild.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/settings/DumpSettings.h"
#include "dumpproc/settings/InstanceSlots.h"
#include "dumpproc/settings/Storage.h"
#include "dumpproc/summary/SummaryFiles.h"
#include "dumpproc/tree/CrashRelevantCopies.h"
#include "dumpproc/tree/CrashRelevantFiles.h"
#include "dumpproc/unwinding/CoreHandle.h"
#include "dumpproc/unwinding/CoreUnwinding.h"
#include "dumpproc/unwinding/LibsArchive.h"
#include "dumpproc/unwinding/ModuleList.h"
#include "dumpproc/unwinding/StackFrameAnalyzer.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/PgiUtil.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessInput.h"
#include "util/ConfigDirectory.h"
#include "util/FileDescriptor.h"
#include "util/FileStream.h"

namespace dumpproc {

namespace {

const char DUMP_SECTION[] = "[vemordumpproc]";
const int QUIT_SIGNAL = 3;
const int LOWEST_PRIORITY = 19;
const size_t PATH_LIMIT = 4095;
// Seconds a run that keeps nothing may pass its core on for.
const int64_t FORWARD_RUN_SECONDS = 30;

// The run's slots, held until the program ends (the kernel frees them however
// it ends).
InstanceSlots& runSlots() {
    static InstanceSlots slots;
    return slots;
}

std::vector<std::string> wordsOf(char* const* arguments) {
    std::vector<std::string> words;
    for (char* const* word = arguments; word != nullptr && *word != nullptr; ++word) words.push_back(*word);
    return words;
}

const char* patternValuesOf(const DumpOptions& options) {
    return options.kernelParameters.empty() ? nullptr : options.kernelParameters.c_str();
}

std::string baseNameOf(const std::string& path) { return processgroupid::pgiutil_baseName(path.c_str()); }

// An agent program by name and by the image it mapped, which no ordinary user
// can have made.
bool isAgentProgram(const MappedModule& program) {
    return dumpproc_isAgentModule(baseNameOf(program.path)) && dumpproc_isTrustedImage(program);
}

const char SUMMARY_NAME[] = "summary.txt";

// Removes every entry of the directory except those named.
void removeAllBut(const std::string& directory, const std::vector<std::string>& kept) {
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        names.push_back(name);
    }
    ::closedir(stream);
    for (const std::string& name : names) (void)dumpproc_removeTree(directory + "/" + name);
}

// After a failed core write: when the partial core was removed (no space
// left, or the core's input stopped), the summary says why beside the dump
// log, as the logs do.
void summarizeMissingCore(const DumpContext& context, const std::vector<MappedModule>& list) {
    // A dump past its budget ended with its line: nothing more is written.
    const std::string& reason = dumpproc_coreLossReason();
    if (dumpproc_budgetEnded() || reason.empty()) return;
    CrashSummary summary;
    const MappedModule* main = dumpproc_getMainModule(nullptr, list);
    summary.executablePath = main != nullptr ? main->path : context.processName;
    const char* signalText = strsignal(context.signal);
    if (signalText != nullptr) summary.signal = signalText;
    std::vector<std::string> lines = context.summaryLines;
    lines.push_back("coreFile: " + reason);
    dumpproc_writeSummary(summary, context.outputDir.c_str(), lines, context.startTime);
}

// A run that makes no dump passes the core on without a copy of its own,
// through the same bounded writer, holding none of the dump slots: one of
// its person's (or, with no person, its key's) slots for passing a core on
// and one of the machine's, or beyond those one of the lane's. What it holds
// is bounded in time: it keeps nothing, so it lives FORWARD_RUN_SECONDS at
// most and its input is judged over seconds; one person's slow cores hold
// its share and at most half the lane, never another's or root's (beyond
// that the core is not passed on, as the kernel skips a pipe over its limit).
void passOnWithoutDump(const DumpContext& context, int input, const DumpOptions& options,
                       const DumpSizeEstimate& estimate, const DumpSettings& limits) {
    runSlots() = InstanceSlots();
    const InstanceSlots forwarding =
        dumpproc_takeForwardSlot(util::getAgentConfigDirectory(), context.forwardKey, limits.maxParallelInstanceCount,
                                 limits.maxTotalInstanceCount);
    if (forwarding.outcome == SlotOutcome::PERSON_FULL) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                     "Maximum count of a person's runs passing a core on (%li) reached, the core is not passed on",
                     static_cast<long>(limits.maxParallelInstanceCount + FORWARD_LANE_PER_KEY));
        return;
    }
    if (forwarding.outcome == SlotOutcome::MACHINE_FULL) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                     "Maximum count of runs passing a core on (%li) reached, the core is not passed on",
                     static_cast<long>(limits.maxTotalInstanceCount + FORWARD_LANE_SLOTS));
        return;
    }
    if (dumpproc_runMsLeft() > FORWARD_RUN_SECONDS * 1000) dumpproc_startRunDeadline(FORWARD_RUN_SECONDS);
    (void)dumpproc_writeCoreStream(input, context.processName, context.globalPid, std::string(), !options.attach,
                                   wordsOf(options.nextAppArguments), options.coreSizeLimit, patternValuesOf(options),
                                   estimate);
}

// The short crash report of a run refused before any work, from what it
// read already: the crashed program's name.
void writeCrashReportFromName(DumpContext& context) {
    if (dumpproc_isAgentModule(context.processName)) return;
    CrashSummary summary;
    summary.executablePath = context.processName;
    const char* signalText = strsignal(context.signal);
    if (signalText != nullptr) summary.signal = signalText;
    const std::string& reports = dumpproc_claimCrashReportDirectory(context);
    dumpproc_writeCrashReportSummary(summary, reports.c_str(), context.startTime);
}

// The one place a refusal is acted on, input the opened core (-1: none to
// pass on): the core is passed on, then the group's time is recorded where
// the group was computed and the rate limit let the crash through, then the
// short crash report is written where a person owns the crash.
void actOnRefusal(DumpContext& context, Refusal refusal, int input, const DumpOptions& options,
                  const DumpSizeEstimate& estimate, const DumpSettings& limits, uint64_t lastDumpAge, bool& isAgent) {
    isAgent = false;
    if (input >= 0) passOnWithoutDump(context, input, options, estimate, limits);
    switch (refusal) {
        case Refusal::NO_PERSON:
        case Refusal::UNREAD_NAMESPACE:
            // Nobody the report's room could be charged to.
            return;
        case Refusal::PROCESS_GONE:
        case Refusal::PERSON_SLOTS:
        case Refusal::MACHINE_SLOTS:
        case Refusal::SLOTS_UNUSABLE:
            // Its group would take a child, which a refused run never starts
            // (nor can of a process gone).
            writeCrashReportFromName(context);
            return;
        case Refusal::QUIT_SIGNAL:
        case Refusal::DISK_SPACE:
        case Refusal::NO_DUMP_DIRECTORY:
        case Refusal::DIRECTORY_TAKEN:
            dumpproc_recordDump(context);
            break;
        case Refusal::PREVENTED:
        case Refusal::RATE_LIMITED:
            break;
    }
    dumpproc_writeCrashReportOnly(context, lastDumpAge, isAgent);
}

// The run's budget and reservation come down to what the core copy took and
// what may still come.
void lowerReservationToCore(const std::string& corePath, const DumpSizeEstimate& estimate, bool archiveWritten) {
    struct stat status;
    if (::lstat(corePath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    dumpproc_lowerReservation(estimate, static_cast<uint64_t>(status.st_blocks) * 512,
                              static_cast<uint64_t>(status.st_size), archiveWritten);
}

// The texts of a summary in the order they cross the child's pipe.
std::string CrashSummary::*const SUMMARY_TEXTS[] = {
    &CrashSummary::executablePath, &CrashSummary::faultLocation,   &CrashSummary::lastAgentFrame,
    &CrashSummary::faultReason,    &CrashSummary::faultModulePath, &CrashSummary::faultModuleVersion,
    &CrashSummary::faultThread,    &CrashSummary::signal,          &CrashSummary::topJavaFrame,
    &CrashSummary::agentType,      &CrashSummary::agentVersion,
};
// Seconds a child may take: the libraries are taken while the kernel waits.
const int LIBRARIES_DEADLINE = 60;
const int UNWINDING_DEADLINE = 600;
const size_t SUPPRESSION_RULES_LIMIT = 1 << 20;

std::string encodeSummary(const CrashSummary& summary) {
    std::string out;
    for (std::string CrashSummary::*text : SUMMARY_TEXTS) {
        dumpproc_appendNumber(out, (summary.*text).size());
        out += summary.*text;
    }
    dumpproc_appendNumber(out, summary.lastDumpTimeDiff);
    dumpproc_appendNumber(out, (summary.appearsVemorRelevant ? 1u : 0u) | (summary.suppressed ? 2u : 0u));
    return out;
}

bool decodeSummary(const std::string& in, CrashSummary& summary) {
    CrashSummary read;
    size_t at = 0;
    uint64_t value = 0;
    for (std::string CrashSummary::*text : SUMMARY_TEXTS) {
        if (!dumpproc_takeNumber(in, at, value) || value > in.size() - at) return false;
        (read.*text).assign(in, at, value);
        at += value;
    }
    if (!dumpproc_takeNumber(in, at, read.lastDumpTimeDiff) || !dumpproc_takeNumber(in, at, value) || at != in.size())
        return false;
    read.appearsVemorRelevant = (value & 1u) != 0;
    read.suppressed = (value & 2u) != 0;
    summary = read;
    return true;
}

// "libs.tar.gz" below the dump directory, from the archive a child writes into
// its pipe (write gets the pipe): each byte from the run's budget, an archive
// past it removed. Nothing when it is there already (taken before the core
// was read). Whether an archive was kept.
bool writeArchiveDropped(int dumpFd, const FileSystemIdentity& user, int deadline, const std::vector<int>& given,
                         const std::function<void(int out)>& write) {
    if (dumpFd < 0) return false;
    RunFile archive(dumpFd, LIBS_ARCHIVE_NAME);
    if (!archive.open(RunFile::Creation::NEW)) return false;
    uint64_t received = 0;
    std::string unused;
    const bool done = dumpproc_runDropped(
        user, deadline, given,
        [&](int out) {
            write(out);
            return true;
        },
        unused, nullptr,
        [&](const char* data, size_t length) {
            received += length;
            return archive.write(data, length) == static_cast<int64_t>(length);
        });
    if (!done) DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed to write libraries archive: %s", "child failed");
    // An archive the child did not finish (its deadline, the run's) is not
    // left cut, nor an empty one, nor one past the budget.
    if (!done || received == 0 || dumpproc_budgetEnded()) return false;
    archive.keep();
    return true;
}

// The libraries of a process in another pid namespace, archived by a child
// and extracted by root from that archive (its own file) into "libs" below
// the dump directory, for the unwinding child to read through a path-only
// handle: at most the bytes the estimate saw.
void extractLibrariesDropped(int dumpFd, const std::vector<MappedModule>& list, const std::string& sysroot,
                             const FileSystemIdentity& user, uint64_t librariesSize) {
    // The libraries are opened through the images held for the mappings.
    const bool written =
        writeArchiveDropped(dumpFd, user, LIBRARIES_DEADLINE, dumpproc_heldImageDescriptors(), [&](int out) {
            RunFile archive(util::FileDescriptor(::fcntl(out, F_DUPFD_CLOEXEC, 0)), RunFile::Charge::OTHER);
            dumpproc_writeLibsArchiveTo(nullptr, list, archive, -1, sysroot, 0);
        });
    if (!written || ::mkdirat(dumpFd, LIBS_TREE_NAME, 0755) != 0) return;
    const util::FileDescriptor tree(dumpproc_openDirectoryBeneath(dumpFd, LIBS_TREE_NAME));
    const util::FileDescriptor archive(::openat(dumpFd, LIBS_ARCHIVE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (tree.get() < 0 || archive.get() < 0 || ::fchmod(tree.get(), 0755) != 0) return;
    // Readable below the private dump directory for the child that is handed the tree.
    const mode_t saved = ::umask(022);
    dumpproc_extractLibsArchive(archive.get(), tree.get(), librariesSize);
    (void)::umask(saved);
}

// The operator's suppression rules, which the user's child may not be allowed
// to read: a copy in memory it reads through "/proc/self/fd" (or the path
// itself when there is none to copy).
std::string suppressionRulesForChild(const std::string& configured, util::FileDescriptor& copy) {
    const std::string path = configured.empty() ? dumpproc_defaultSuppressionConfigPath() : configured;
    const util::FileStream rules = dumpproc_openRegularStream(path);
    if (!rules) return path;
    copy = util::FileDescriptor(static_cast<int>(::syscall(SYS_memfd_create, "suppression", MFD_CLOEXEC)));
    char buffer[4096];
    size_t total = 0;
    for (size_t count; copy.get() >= 0 && (count = std::fread(buffer, 1, sizeof buffer, rules.get())) > 0;) {
        total += count;
        if (total > SUPPRESSION_RULES_LIMIT || !dumpproc_sendAll(copy.get(), buffer, count)) return path;
    }
    if (copy.get() < 0) return path;
    // Handed to the child read-only.
    copy = util::FileDescriptor(::open(("/proc/self/fd/" + std::to_string(copy.get())).c_str(), O_RDONLY | O_CLOEXEC));
    return copy.get() >= 0 ? "/proc/self/fd/" + std::to_string(copy.get()) : path;
}

// Unwinds the core in a child with the user's rights; the core is parsed
// before, by root, and only its summary comes back.
void unwindDropped(CrashSummary& summary, const DumpContext& context, const std::string& corePath,
                   const std::vector<MappedModule>& list, int dumpFd, const FileSystemIdentity& user) {
    summary = CrashSummary();
    std::unique_ptr<CoreHandle> core = dumpproc_openCoreForUnwinding(corePath);
    if (!core || dumpFd < 0) return;
    // The child reads the extracted copies through a path-only handle.
    const util::FileDescriptor tree(::openat(dumpFd, LIBS_TREE_NAME, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UnwindFiles files;
    files.fromCopies = tree.get() >= 0;
    files.root = files.fromCopies ? "/proc/self/fd/" + std::to_string(tree.get()) : context.sysroot;
    files.shownRoot = files.fromCopies ? context.outputDir + "/" + LIBS_TREE_NAME : context.sysroot;
    const int pid = context.pid == context.globalPid ? context.globalPid : 0;
    std::vector<int> held = dumpproc_heldImageDescriptors();
    held.push_back(core->descriptor());
    // The archive, unless taken before the core was read: a child of its own
    // writes it from the core's list into its pipe.
    (void)writeArchiveDropped(dumpFd, user, UNWINDING_DEADLINE, held, [&](int out) {
        RunFile archive(util::FileDescriptor(::fcntl(out, F_DUPFD_CLOEXEC, 0)), RunFile::Charge::OTHER);
        dumpproc_writeLibsArchiveTo(core.get(), list, archive, -1, files.root, pid);
    });
    util::FileDescriptor rulesCopy(-1);
    const std::string rules = suppressionRulesForChild(context.suppressionConfig, rulesCopy);
    std::vector<int> given = held;
    given.insert(given.end(), {tree.get(), rulesCopy.get()});
    std::string output;
    const bool done = dumpproc_runDropped(
        user, UNWINDING_DEADLINE, given,
        [&](int out) {
            CrashSummary found;
            dumpproc_unwindOpenedCore(found, *core, list, files, context.signal, rules, pid);
            const std::string encoded = encodeSummary(found);
            return dumpproc_sendAll(out, encoded.data(), encoded.size());
        },
        output);
    if (!done || !decodeSummary(output, summary)) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Unwinding the core failed in its child, no summary");
    }
}

// The refusal of the slots' outcome, its line logged.
std::optional<Refusal> slotRefusal(SlotOutcome outcome, const DumpSettings& limits) {
    switch (outcome) {
        case SlotOutcome::TAKEN:
            return std::nullopt;
        case SlotOutcome::PERSON_FULL:
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Maximum instance count (%li) reached, will not create dump",
                         static_cast<long>(limits.maxParallelInstanceCount));
            return Refusal::PERSON_SLOTS;
        case SlotOutcome::MACHINE_FULL:
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                         "Maximum instance count of the machine (%li) reached, will not create dump",
                         static_cast<long>(limits.maxTotalInstanceCount));
            return Refusal::MACHINE_SLOTS;
        case SlotOutcome::UNUSABLE:
            // Its cause is logged already.
            return Refusal::SLOTS_UNUSABLE;
    }
    return Refusal::SLOTS_UNUSABLE;
}

Refusal goneRefusal() {
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "The crashed process is gone, will not create dump");
    return Refusal::PROCESS_GONE;
}

// The refusals decided from "/proc/<pid>" reads and the program's own files
// alone, before any image is held, any child started or any file of the
// crash named: a refused run only passes its core on and reports it. A
// forced run is refused only when no person owns the crash.
std::optional<Refusal> admittedBeforeAnyWork(DumpContext& context, const DumpSettings& limits) {
    if (!context.personKnown) {
        if (context.namespaceUnread) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                         "The user namespace of the crashed process could not be read, will not create dump");
            return Refusal::UNREAD_NAMESPACE;
        }
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                     "The crashed process is gone and no uid was passed for it, will not create dump");
        return Refusal::NO_PERSON;
    }
    if (context.processGone) return goneRefusal();
    const InstanceSlots& slots = runSlots() =
        dumpproc_takeInstanceSlots(util::getAgentConfigDirectory(), context.crashingUser,
                                   limits.maxParallelInstanceCount, limits.maxTotalInstanceCount);
    const std::optional<Refusal> refusal = slotRefusal(slots.outcome, limits);
    return context.force ? std::nullopt : refusal;
}

}  // namespace

void dumpproc_recordDump(const DumpContext& context) {
    const processgroupid::ProcessGroupIdResult& group = context.group.get();
    if (group.invalid != 0) return;
    try {
        (void)dumpproc_isRecentDump(context.crashingUser, group.groupId, true, nullptr);
    } catch (const std::exception& error) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Exception: %s", error.what());
    }
}

bool dumpproc_checkRateLimit(const DumpContext& context, const processgroupid::ProcessGroupIdResult& group,
                             uint64_t& lastDumpAge) {
    lastDumpAge = 0;
    if (context.prevent) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "A 'Prevent Dump' was set, will not create a dump");
        return false;
    }
    // A group that could not be computed is no key: nothing is shared by it.
    if (group.invalid != 0) return true;
    try {
        uint64_t age = 0;
        if (dumpproc_isRecentDump(context.crashingUser, group.groupId, false, &age)) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL,
                         "A dump for this process group id (0x%016lx: \"%.*s\") was created recently, will not "
                         "create a new dump",
                         static_cast<unsigned long>(group.groupId), static_cast<int>(sizeof group.groupName),
                         group.groupName);
            lastDumpAge = age;
            return false;
        }
    } catch (const std::exception& error) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Exception: %s", error.what());
    }
    return true;
}

std::optional<Refusal> dumpproc_checkInstanceLimit(DumpContext& context, uint64_t& lastDumpAge) {
    const char* signalText = strsignal(context.signal);
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Application '%s', inner pid '%d', outer pid '%d' signal: '%s' (%d)",
                 context.processName.c_str(), context.pid, context.globalPid, signalText != nullptr ? signalText : "",
                 context.signal);
    // Only a run that holds its slots (or is forced) gets here: the group is
    // computed by a child that reads the user's files.
    dumpproc_identifyCrash(context);
    if (!dumpproc_checkRateLimit(context, context.group.get(), lastDumpAge)) {
        return context.prevent ? Refusal::PREVENTED : Refusal::RATE_LIMITED;
    }
    // Signal 3 dumps nothing; the refusal records the group's time, so a
    // real crash of the group soon after is rate-limited.
    if (context.signal == QUIT_SIGNAL) return Refusal::QUIT_SIGNAL;
    return std::nullopt;
}

void dumpproc_reexec32(char* const* arguments) {
    const char* own = processgroupid::processgroupid_getOwnExePath();
    std::string name = baseNameOf(own != nullptr ? own : "");
    if (name.size() > 127) name.resize(127);
    std::string path = dumpproc_getInstallRoot() + "/lib/" + name;
    if (path.size() > PATH_LIMIT) path.resize(PATH_LIMIT);
    struct stat status;
    // The program runs as root: only a file root owns and nobody else may
    // change is started.
    int error = ENOENT;
    if (::lstat(path.c_str(), &status) == 0) {
        error = EPERM;
        if (S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            ::execv(path.c_str(), arguments);
            error = errno;
        }
    }
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL,
                 "failed to start 32 bit version, error %i, continuing in 64 bit version", error);
    dumpproc_dumpLogLine("failed to start 32 bit version, error %i, continuing in 64 bit version", error);
}

void dumpproc_writeCrashReportOnly(DumpContext& context, uint64_t lastDumpAge, bool& isAgent) {
    std::vector<MappedModule> list = dumpproc_listProcessModules(context.globalPid);
    // Read after the core was passed on: the pid may name another process by now.
    if (!dumpproc_crashedProcessStayed()) list.clear();
    CrashSummary summary;
    summary.executablePath = context.processName;
    isAgent = false;
    const MappedModule* main = dumpproc_getMainModule(nullptr, list);
    if (main != nullptr) summary.executablePath = main->path;
    const char* signalText = strsignal(context.signal);
    if (signalText != nullptr) summary.signal = signalText;
    summary.lastDumpTimeDiff = lastDumpAge;
    isAgent = main != nullptr && isAgentProgram(*main);
    if (isAgent) return;
    const std::string& reports = dumpproc_claimCrashReportDirectory(context);
    dumpproc_writeCrashReportSummary(summary, reports.c_str(), context.startTime);
    if (context.prevent && !context.outputDir.empty()) {
        bool created = false;
        if (dumpproc_fitsDumpQuota(dumpproc_dumpOwnerOf(context), CRASH_REPORT_ESTIMATE, "write crash report") &&
            dumpproc_claimDirectory(context.outputDir, context.outputDirStamped, context.crashingUser, created)) {
            dumpproc_writeCrashReportSummary(summary, context.outputDir.c_str(), context.startTime);
        }
    }
}

void dumpproc_runCoreMode(DumpContext& context, int input, const DumpOptions& options, const DumpSizeEstimate& estimate,
                          const DumpSettings& limits, CoreModeOutcome& outcome) {
    if (!dumpproc_claimDirectory(context.outputDir, context.outputDirStamped, context.crashingUser,
                                 outcome.directoryCreated)) {
        // Never written into a directory someone else made: forward only.
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Cannot create dump directory %s, forwarding the core only",
                     context.outputDir.c_str());
        outcome.kept = false;
        actOnRefusal(context, Refusal::DIRECTORY_TAKEN, input, options, estimate, limits, 0, outcome.isAgent);
        return;
    }
    context.outputDirCreated = outcome.directoryCreated;
    std::string logPath = context.outputDir + "/" + dumpproc_dumpFileBase(context.processName) + "_" +
                          std::to_string(context.globalPid) + ".log";
    if (logPath.size() > PATH_LIMIT) logPath.resize(PATH_LIMIT);
    outcome.dumpLogPath = logPath;
    if (!dumpproc_openDumpLog(logPath, outcome.directoryCreated)) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed to open dump log %s", logPath.c_str());
        outcome.dumpLogPath.clear();
    }
    dumpproc_writeDumpLogHeader(context);

    std::vector<MappedModule> list = dumpproc_listProcessModules(context.globalPid);
    const MappedModule* main = dumpproc_getMainModule(nullptr, list);
    outcome.isAgent = main != nullptr && isAgentProgram(*main);
    const std::string reports = outcome.isAgent ? std::string() : dumpproc_claimCrashReportDirectory(context);

    // From here on, files the process or its user can influence are only
    // touched by a child with the user's rights, through the dump directory's
    // descriptor.
    const FileSystemIdentity user = dumpproc_droppedIdentity(dumpproc_getProcessFileIdentity());
    const util::FileDescriptor dumpFd(
        ::open(context.outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (context.pid != context.globalPid) {
        // The libraries of a process in another namespace are taken while the
        // kernel still holds it, before the core is read.
        extractLibrariesDropped(dumpFd.get(), list, context.sysroot, user, estimate.archivedLibrariesSize);
    }
    if (!dumpproc_writeCoreStream(input, context.processName, context.globalPid, context.outputDir, !options.attach,
                                  wordsOf(options.nextAppArguments), options.coreSizeLimit, patternValuesOf(options),
                                  estimate)) {
        summarizeMissingCore(context, list);
        return;
    }
    dumpproc_recordDump(context);
    const std::string corePath = dumpproc_getCoreFilePath(context.processName, context.globalPid, context.outputDir);
    lowerReservationToCore(corePath, estimate, context.pid != context.globalPid);
    (void)::setpriority(PRIO_PROCESS, 0, LOWEST_PRIORITY);

    CrashSummary summary;
    unwindDropped(summary, context, corePath, list, dumpFd.get(), user);
    if (dumpFd.get() < 0 || !dumpproc_removeRunTree(dumpFd.get(), LIBS_TREE_NAME)) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Failed to remove %s/libs", context.outputDir.c_str());
    }
    lowerReservationToCore(corePath, estimate, true);

    if ((summary.appearsVemorRelevant && !summary.suppressed) || context.force) {
        outcome.kept = true;
        std::vector<std::string> summaryLines = context.summaryLines;
        if (!dumpproc_compressCore(corePath)) summaryLines.push_back(std::string("coreFile: ") + CORE_NOT_COMPRESSED);
        dumpproc_copyCrashRelevantFiles(dumpFd.get(), user);
        dumpproc_writeSummary(summary, context.outputDir.c_str(), summaryLines, context.startTime);
    } else {
        outcome.kept = false;
    }
    if (!outcome.isAgent) dumpproc_writeCrashReportSummary(summary, reports.c_str(), context.startTime);
}

bool dumpproc_dumpToolDisabled(const DumpContext& context) {
    // A disabled tool does nothing at all: nothing is read, made, kept or
    // passed on; its line goes to a log directory given as it stands.
    if (!processgroupid::processgroupid_readConfigBool(DUMP_SECTION, "disableDump", false)) return false;
    std::string logDirectory = context.outputDir;
    if (logDirectory.empty()) {
        const ConfigText configured = dumpproc_readConfigString("[general]", "logDir");
        if (configured) logDirectory = configured.get();
    }
    if (!logDirectory.empty()) dumpproc_openLog(logDirectory.c_str());
    DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Dump tool disabled in configuration");
    dumpproc_closeLog();
    return true;
}

void dumpproc_openCoreModeLog(const DumpContext& context) {
    const std::string& logDirectory = !context.logDirectory.empty() ? context.logDirectory : context.outputDir;
    // Without any directory there is no log: never one at the file system root.
    if (!logDirectory.empty()) dumpproc_openLog(logDirectory.c_str());
}

int dumpproc_handleCore(DumpContext& context, const DumpOptions& options) {
    // Read once: every step of the run judges by the same settings.
    const DumpSettings limits = dumpproc_readLimits();
    // The run's whole life is bounded, whatever it waits for: the
    // cooperative deadline stops the core read, the children and the
    // compression, and, should a step of root's own outlast it, the alarm
    // ends the run (the kernel frees its slots and reservation however it
    // ends).
    dumpproc_startRunDeadline(limits.maxRunSeconds);
    if (limits.maxRunSeconds != 0) {
        (void)::alarm(
            static_cast<unsigned>(std::min<uint64_t>(limits.maxRunSeconds + RUN_ALARM_GRACE_SECONDS, 1u << 30)));
    }
    // The person and the slots come first: until the run holds them, it does
    // nothing with the crashed process but pass its core on.
    std::optional<Refusal> refusal = admittedBeforeAnyWork(context, limits);
    if (!refusal) {
        // The files the process maps and its executable are held before its
        // core is read, while it still exists: what they are can no longer
        // change by a path, and a child, never root, looks at them.
        dumpproc_holdMappedImages(context.globalPid, dumpproc_listProcessModules(context.globalPid));
        // A small core may be all in the pipe already: a process gone since
        // may have left its pid to another, whose files these are.
        if (!dumpproc_crashedProcessStayed()) refusal = goneRefusal();
    }
    if (refusal) {
        // A live capture is never passed on: nothing is taken from the process.
        const int input =
            options.attach ? -1 : dumpproc_openCoreInput(options.inputCoreFile, false, context.globalPid, 0);
        const util::FileDescriptor ownedInput(input > 0 ? input : -1);
        bool isAgent = false;
        actOnRefusal(context, *refusal, input, options, DumpSizeEstimate(), limits, 0, isAgent);
        dumpproc_closeLog();
        return input >= 0 || options.attach ? 0 : 1;
    }
    const int elfClass = !options.inputCoreFile.empty() ? dumpproc_getElfClass(options.inputCoreFile)
                                                        : dumpproc_heldExecutableFacts(context.globalPid).elfClass;
    if (elfClass == 32) dumpproc_reexec32(options.arguments);
    dumpproc_resolveSysroot(context);

    uint64_t lastDumpAge = 0;
    refusal = dumpproc_checkInstanceLimit(context, lastDumpAge);
    DumpSizeEstimate estimate;
    // The crash-relevant files count in the estimate as a child finds them.
    if ((!refusal || context.force) && context.filesFilter) {
        estimate.crashFilesSize =
            dumpproc_measureCrashRelevantFiles(context.globalPid, context.sysroot, context.filesFilter->rootPrefix(),
                                               context.filesFilter->getCrashRelevantFiles(true));
    }
    // A process in another pid namespace has its libraries extracted beside their archive.
    estimate.librariesExtracted = context.pid != context.globalPid;
    const DumpOwner owner = dumpproc_dumpOwnerOf(context);
    bool roomy = !refusal;
    dumpproc_checkDiskSpace(estimate, context.globalPid, context.sysroot, options.inputCoreFile, context.outputBase,
                            roomy, &owner);
    if (!refusal && !roomy) refusal = Refusal::DISK_SPACE;
    // The run writes no more than it is admitted on. A core given by hand
    // ("-in") estimates no libraries, and a dump forced without an estimate
    // has no measure: neither has a budget.
    if (options.inputCoreFile.empty() && estimate.coreSize != 0) dumpproc_setRunBudget(dumpproc_peakBytes(estimate));
    if (context.force) refusal.reset();
    if (context.outputDir.empty() && !refusal) {
        // No dump location configured: the core is only passed on.
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "No dump directory configured, will not create dump");
        refusal = Refusal::NO_DUMP_DIRECTORY;
    }
    const bool relevant = !refusal;

    const int input =
        dumpproc_openCoreInput(options.inputCoreFile, options.attach, context.globalPid, options.crashTid);
    if (input < 0) {
        dumpproc_closeLog();
        return 1;
    }
    // Standard input stays open; a "-in" file or the capture's pipe is closed
    // once read.
    util::FileDescriptor ownedInput(input != 0 ? input : -1);
    CoreModeOutcome outcome;
    if (relevant) {
        dumpproc_runCoreMode(context, input, options, estimate, limits, outcome);
    } else {
        actOnRefusal(context, *refusal, input, options, estimate, limits, lastDumpAge, outcome.isAgent);
    }
    ownedInput = util::FileDescriptor(-1);
    dumpproc_closeDumpLog();

    // With the same base for alerts and reports the report lies in the dump
    // directory itself: the dump log is there already, and removal keeps both.
    const bool reportInDump =
        outcome.directoryCreated && !outcome.isAgent && context.crashReportDir == context.outputDir;
    if (relevant && !outcome.isAgent && !outcome.dumpLogPath.empty()) {
        const std::string& reports = dumpproc_claimCrashReportDirectory(context);
        // The copy's bytes are the run's too.
        if (!reports.empty() && !reportInDump) dumpproc_copyFileToDirectory(outcome.dumpLogPath, reports);
    }
    if (relevant && dumpproc_budgetTotal() != UINT64_MAX) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Disk use of the dump at its peak: %lu of %lu bytes reserved",
                     static_cast<unsigned long>(dumpproc_budgetPeak()),
                     static_cast<unsigned long>(dumpproc_budgetTotal()));
    }
    if (outcome.directoryCreated) {
        if (!outcome.kept) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Dump does not seem to be relevant, removing it");
            if (reportInDump) {
                removeAllBut(context.outputDir, {SUMMARY_NAME, baseNameOf(outcome.dumpLogPath)});
            } else {
                (void)dumpproc_removeTree(context.outputDir);
            }
        } else if (context.remove) {
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Remove Dump flag was set, removing dump");
            (void)dumpproc_removeGzFiles(context.outputDir);
        }
    }
    dumpproc_closeLog();
    return 0;
}

}  // namespace dumpproc
