/*
 * Writes the report of an unhandled exception and, in a standalone agent, thins out old reports
 * and can send the new one to the server. The store step registers the summary writer and the
 * exception text, then lets the base class write the directory. The request is built from the
 * files found on disk, so it has to come after that write. Sending queues the request, flushes the
 * dispatcher and ends with the shutdown message. An exception on this path ends in one log entry
 * that still carries the exception's texts.
 */
#include "agent/supportalert/CrashReportBuilder.h"

#include <apr_time.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "agent/Agent.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/Configuration.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "agent/supportalert/ManagedCrashReportSummaryWriter.h"
#include "agent/supportalert/SupportAlertRequest.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/support.pb-c.h"
#include "util/AgentVersion.h"
#include "util/DirectoryAging.h"
#include "util/DirectoryListing.h"
#include "util/ExceptionText.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ProcessThreadId.h"
#include "util/Version.h"
#include "util/file/MMap.h"

namespace agent {
namespace supportalert {

namespace {

constexpr const char* KEEP_FLAG = "crashReportBuilderMaxNumDirectoriesToKeep";
constexpr const char* MESSAGE_FLAG = "debugCrashReportBuilderEnableSupportAlertMessageNative";
constexpr const char* BUDGET_FLAG = "debugCrashReportBuilderSupportAlertMessageMaxPropertiesSizeNative";
constexpr std::int32_t DEFAULT_KEEP = 10;
constexpr std::int32_t DEFAULT_BUDGET = 2097152;
constexpr const char* PREFIX = "CrashReportBuilder::sendSupportAlertMessage ";

// Building a std::string from a null pointer is undefined, so null is turned into an empty text
// first.
std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A free function because its result goes to the base class constructor, which runs before this
// class's own members exist.
std::string crashReportsDirectory(Agent& agent) {
    return agent.getConfiguration().getCrashReportsDirectory(nullptr).toStdString();
}

// One file chosen for the request. The size is the one seen while listing; it is what the budget
// counted and later caps the bytes appended.
struct ReportFile {
    std::string path;
    std::uint64_t size;
};

std::ostream& operator<<(std::ostream& out, const std::vector<ReportFile>& files) {
    out << '[';
    for (std::size_t i = 0; i < files.size(); ++i) out << (i > 0 ? ", " : "") << files[i].path;
    return out << ']';
}

communication::Dispatcher& dispatcherOf(Agent& agent) {
    communication::Dispatcher* dispatcher = agent.getDispatcher();
    KESTROVA_REQUIRE_STATE(dispatcher != nullptr);
    return *dispatcher;
}

}  // namespace

CrashReportBuilder::CrashReportBuilder(const char* className, const char* exceptionMessage, const char* stackTrace,
                                       Agent& agent, std::int32_t supportAlertType, util::Log* log, Clock clock)
    : ArtifactDirBuilder(crashReportsDirectory(agent), "", agent, agent.getFlagRegistry(), log, clock),
      supportAlertType_(supportAlertType),
      className_(orEmpty(className)),
      exceptionMessage_(orEmpty(exceptionMessage)),
      stackTrace_(orEmpty(stackTrace)),
      agent_(agent),
      crashType_("exception") {}

// The path line appears only when a path was set, while the module line depends on the alert type
// alone and may have an empty name. The message keeps its line breaks here, unlike in the summary.
// Both setters must be called before store, which composes this text.
std::string CrashReportBuilder::composeExceptionText() const {
    std::ostringstream text;
    if (!processPath_.empty()) text << "Process Path: " << processPath_ << '\n';
    if (supportAlertType_ == 1) text << "Module: " << assemblyName_ << '\n';
    text << "Exception Class Name: " << className_ << '\n';
    text << "Exception Message: " << exceptionMessage_ << '\n';
    text << "Stacktrace: " << '\n' << stackTrace_ << '\n';
    return text.str();
}

// Uses the agent's log, which may be null, and not the one handed to the constructor.
void CrashReportBuilder::logDebug(const std::string& line) const {
    util::Log* log = agent_.getLog();
    if (log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) log->log(util::Log::LOG_DEBUG, line.c_str());
}

// Hides the base class's store, which is not virtual: a call through an ArtifactDirBuilder
// reference writes the directory but skips the aging and the alert.
void CrashReportBuilder::store() {
    // Declared outside the try so that the handler can still release a request when sending
    // throws.
    communication::DispatchableUniqueMessage message;
    try {
        // The stack argument is left empty, so the summary carries no trace; the trace goes into
        // "exception.txt".
        addSummaryWriter(std::make_shared<ManagedCrashReportSummaryWriter>(
            crashType_, className_, assemblyName_, exceptionMessage_, std::string(), supportAlertType_));
        // Owned by the builder: a failed pass keeps the artifact for the next one.
        addArtifact("exception.txt", composeExceptionText());
        ArtifactDirBuilder::store();
        if (!agent_.isStandalone()) return;
        util::FlagRegistry& flags = agent_.getFlagRegistry();
        const std::int32_t keep = flags.getIntFlag(KEEP_FLAG, DEFAULT_KEEP)->get();
        // The new report is already on disk here, so it is among the directories that the aging
        // sees. A negative flag value turns into a huge count: -1 becomes 18446744073709551615.
        util::ageOldestDirectories(getBaseDirectory(), static_cast<std::uint64_t>(static_cast<std::int64_t>(keep)),
                                   isDebug() ? agent_.getLog() : nullptr);
        if (flags.getBoolFlag(MESSAGE_FLAG, false)->get()) {
            message = createSupportAlertMessage();
            sendSupportAlertMessage(message);
        }
    } catch (...) {
        message = communication::DispatchableUniqueMessage();  // frees a request the dispatcher did not take
        try {
            KESTROVA_LOGF(agent_.getLog(), util::Log::LOG_INFO,
                          "support alert for unhandled managed exception failed:\nAssembly Name: %s\n"
                          "Exception Class: %s\nException: %s\nStack Trace:\n%s",
                          assemblyName_.c_str(), className_.c_str(), exceptionMessage_.c_str(), stackTrace_.c_str());
        } catch (...) {
            // nothing more to do at shutdown
        }
    }
}

// Lists the report directory, picks the files that fit the budget, creates the request and then
// appends each picked file under its full path. The listing finishes before the request is
// allocated, because the artifact entry needs the total size.
communication::DispatchableUniqueMessage CrashReportBuilder::createSupportAlertMessage() {
    logDebug(std::string(PREFIX) + "started");
    const std::int32_t budget = agent_.getFlagRegistry().getIntFlag(BUDGET_FLAG, DEFAULT_BUDGET)->get();
    logDebug(std::string(PREFIX) + "maxPropertySize is " + std::to_string(budget) + " bytes");
    const std::string path = getDirectoryPath();
    std::uint64_t total = 0;
    std::uint64_t taken = 0;
    std::vector<ReportFile> files;
    util::listDirectory(path, [&](int, util::DirectoryEntry& entry) {
        if (entry.isDirectory()) return true;
        if (!entry.isRegularFile()) return false;
        const auto size = static_cast<std::uint64_t>(entry.getSize());
        // Counted before the budget tests, so the total also covers files that are left out.
        total += size;
        if (budget == 0) return false;
        // Files are taken in listing order, and one that does not fit does not stop later ones:
        // with a budget of 100 and sizes 60, 50 and 40, the first and third are taken while total
        // is 150.
        if (budget > 0 && taken + size > static_cast<std::uint64_t>(budget)) return false;
        files.push_back(ReportFile{entry.getFullPath(), size});
        taken += size;
        return false;
    });
    logDebug(std::string(PREFIX) + std::to_string(total) + " bytes");
    {
        std::ostringstream line;
        line << PREFIX << "appending the files " << files;
        logDebug(line.str());
    }

    SupportAlertRequestValues values;
    values.alertType = PROTOCOLS__MESSAGES__SUPPORT__SUPPORT__ALERT__TYPE__CRASH;
    values.entityType = PROTOCOLS__MESSAGES__SUPPORT__SUPPORT__ENTITY__TYPE__SPECIAL_AGENT;
    ClusterTimeProvider* clusterTime = agent_.getClusterTimeProvider();
    // Without a cluster time provider the local clock serves, brought from APR's microseconds to
    // milliseconds.
    values.timestampMillis = static_cast<std::uint64_t>(clusterTime != nullptr ? clusterTime->getTimeMillis()
                                                                               : apr_time_as_msec(apr_time_now()));
    values.hostName = agent_.getHostName();
    values.description = "Special Agent Crash, host name: " + values.hostName;
    values.processId = static_cast<std::uint64_t>(util::getpid());
    values.osiId = agent_.getOsiId();
    values.version = util::version::getFullVersion();
    // Reports total, not taken, so the artifact's size does not depend on the budget.
    values.artifacts.push_back(SupportAlertArtifactInfo{path, total, true});
    logDebug(std::string(PREFIX) + "creating supportalert");
    communication::DispatchableUniqueMessage message =
        createSupportAlertRequest(dispatcherOf(agent_).getMessageAllocator(), values);
    for (const ReportFile& file : files) {
        logDebug(std::string(PREFIX) + "mmap file " + file.path);
        if (file.size == 0) {  // an empty file cannot be mapped; its value is empty
            appendSupportAlertProperty(message, file.path, nullptr, 0);
            continue;
        }
        const util::file::MMap map(file.path, nullptr);
        logDebug(std::string(PREFIX) + "mmap file " + std::to_string(map.getSize()) + " bytes");
        // A file that grew since the listing keeps to the size the budget counted.
        appendSupportAlertProperty(message, file.path, map.getData(),
                                   std::min<std::uint64_t>(map.getSize(), file.size));
    }
    return message;
}

// The order matters: queue, flush, then shutdown message. Called by store inside its try, so an
// exception from the dispatcher ends up in the log there.
void CrashReportBuilder::sendSupportAlertMessage(communication::DispatchableUniqueMessage& message) {
    logDebug(std::string(PREFIX) + "sending alert");
    communication::Dispatcher& dispatcher = dispatcherOf(agent_);
    dispatcher.sendAsync(message,
                         communication::SendContext(0, communication::Target::Server(communication::Target::ANY_SERVER),
                                                    PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                         0);
    logDebug(std::string(PREFIX) + "flushing");
    // The alert goes before the shutdown message that announces the agent's
    // end; the flush gives up after the dispatcher's request time-out.
    dispatcher.flush();
    // Bytes still queued after the flush mean that it gave up; this is only logged, and the
    // shutdown message goes out regardless.
    if (dispatcher.getAsyncQueueBytes() > 0) {
        KESTROVA_LOGF(agent_.getLog(), util::Log::LOG_INFO,
                      "crash report alert not sent within the flush time-out; shutting down without waiting");
    }
    dispatcher.sendShutdownMessage();
    logDebug(std::string(PREFIX) + "finished");
}

}  // namespace supportalert
}  // namespace agent
