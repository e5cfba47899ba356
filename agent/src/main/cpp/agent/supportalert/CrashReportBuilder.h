// The crash report of an unhandled exception: an artifact directory in the
// agent's crash-reports directory with the crash summary and
// "exception.txt". In a standalone agent store then keeps the newest reports
// ("crashReportBuilderMaxNumDirectoriesToKeep", default 10) and, with
// "debugCrashReportBuilderEnableSupportAlertMessageNative" on, sends the
// report to the server. Built on the agent's shutdown thread, one thread.
#pragma once

#include <cstdint>
#include <string>

#include "agent/communication/GenericUniqueMessage.h"
#include "agent/supportalert/ArtifactDirBuilder.h"

namespace agent {

class Agent;

namespace supportalert {

class CrashReportBuilder : public ArtifactDirBuilder {
public:
    // Null texts count as empty. supportAlertType: see
    // ManagedCrashReportSummaryWriter (the Node.js agent passes 2).
    CrashReportBuilder(const char* className, const char* exceptionMessage, const char* stackTrace, Agent& agent,
                       std::int32_t supportAlertType, util::Log* log, Clock clock = &apr_time_now);

    // Never throws: a failure is logged at info level with the exception's texts.
    void store();

    // The report as a support-alert request: the directory as one sensitive
    // artifact with the size of all its regular files, and as properties the
    // files that fit the budget "debugCrashReportBuilderSupportAlertMessageMaxPropertiesSizeNative"
    // (default 2 MiB; 0 none, negative all). Throws
    // communication::OutOfMessageBuffersException, util::AprException.
    communication::DispatchableUniqueMessage createSupportAlertMessage();
    // Queues the request (the holder is emptied when the dispatcher takes it),
    // waits a bounded time until it is sent, then sends the shutdown message.
    // Throws what the dispatcher throws.
    void sendSupportAlertMessage(communication::DispatchableUniqueMessage& message);

    // For hosts that know them; nothing in this agent sets them.
    void setAssemblyName(const std::string& assemblyName) { assemblyName_ = assemblyName; }
    void setProcessPath(const std::string& processPath) { processPath_ = processPath; }

private:
    std::string composeExceptionText() const;
    void logDebug(const std::string& line) const;

    const std::int32_t supportAlertType_;
    const std::string className_;
    const std::string exceptionMessage_;
    const std::string stackTrace_;
    Agent& agent_;
    std::string assemblyName_;
    const std::string crashType_;
    std::string processPath_;
};

}  // namespace supportalert
}  // namespace agent
