/*
 * Runs the memory-dump pass of one process: take the lock, load the history, age old dumps, scan
 * for new ones, send their requests and save the history. A pass comes from the periodic message
 * center, from the handler's own timer thread through task(), or from a direct call of
 * processMemoryDumps(). The scan fills pendingDumpMessages_, which sender_ empties; names left
 * unanswered come back through its failed set and leave the history. The lock is kept from pass to
 * pass until shutdown(), and the history is loaded only when the lock was newly taken.
 */
#include "agent/supportalert/SingleProcessMemoryDumpHandler.h"

#include <apr_time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent/Agent.h"
#include "agent/Configuration.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskSettings.h"
#include "agent/supportalert/DumpMessageList.h"
#include "agent/supportalert/MemoryDumpCheck.h"
#include "agent/supportalert/MemoryDumpMessageSender.h"
#include "agent/supportalert/SupportAlertManager.h"
#include "agent/supportalert/TimerBase.h"
#include "agent/supportalert/fileAging/CrashReportAging.h"
#include "agent/supportalert/fileAging/RemoveFromFS.h"
#include "protocols/dispatching.pb-c.h"
#include "util/Log.h"
#include "util/ProcessThreadMutex.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace supportalert {

namespace {

constexpr std::int64_t INTERVAL_MICROS = 60000000;
constexpr std::uint32_t MAX_DUMPS_KEPT = 10;
constexpr std::int64_t MAX_DUMP_AGE_MICROS = 604800000000LL;  // 7 days

// A std::exception from the configuration becomes an empty path, so the handler can be built
// without one; lockDirectoryOf then answers with the current directory.
std::string memoryDumpDirectoryOf(Agent& agent) {
    try {
        return agent.getConfiguration().getMemoryDumpDirectory(nullptr).toStdString();
    } catch (const std::exception&) {
        return std::string();
    }
}

// Beside the folder it guards: one handler per memory-dump folder, and no
// other user's file in a shared place decides whether this one runs.
std::string lockDirectoryOf(const std::string& memoryDumpDirectory) {
    // For example /a/dumps gives /a, /dumps gives /, and a path without a slash, the empty one
    // included, gives the current directory.
    const std::size_t slash = memoryDumpDirectory.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : memoryDumpDirectory.substr(0, slash);
}

}  // namespace

// Holds the state of the passes and is itself the timer whose thread serves MODE_OWN_THREAD. With
// MODE_PERIODIC_EVENT that thread is not started and the message center calls in.
class SingleProcessMemoryDumpHandler::Impl : public TimerBase {
public:
    // The work is registered or started last, when the members it uses are built. Other mode
    // values set up neither, and passes then depend on direct calls.
    Impl(Agent& agent, int mode)
        : TimerBase(agent, agent.getPool(), DEBUG_FLAG, agent.getDispatcher(), INTERVAL_MICROS, NAME),
          coreAgent_(agent),
          sender_(agent, agent.getPool(), pendingDumpMessages_, DEBUG_FLAG, agent.getDispatcher(), INTERVAL_MICROS,
                  NAME),
          memoryDumpDir_(memoryDumpDirectoryOf(agent)),
          supportAlertManager_(agent.getLog(), agent.getFlagRegistry().getBoolFlag(DEBUG_FLAG, false), memoryDumpDir_,
                               memoryDumpDir_),
          processMutex_(LOCK_NAME, lockDirectoryOf(memoryDumpDir_)),
          mode_(mode) {
        debug("SingleProcessMemoryDumpHandler: initialized");
        if (mode_ == MODE_PERIODIC_EVENT) {
            debug("SingleProcessMemoryDumpHandler: registering at dispatcher");
            communication::PeriodicTaskSettings settings;
            settings.name = NAME;
            settings.periods = 6;
            settings.runWhenInactive = true;
            communication::PeriodicMessageCenter& center = coreAgent_.getPeriodicMessageCenter();
            // The callback yields null because the pass sends its requests itself. It captures
            // this, so the handler must live until the center no longer calls it.
            center.registerPeriodicEvent(
                PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_TIMESERIES_V3,
                [this](communication::MessageAllocator& allocator) { return processMemoryDumps(allocator); }, settings);
            // The lock is held by the thread that runs the passes, so its release is left to the
            // center's shutdown instead of the destructor.
            center.addShutdownTask([this] { shutdown(); }, settings);
        } else if (mode_ == MODE_OWN_THREAD) {
            debug("SingleProcessMemoryDumpHandler: starting thread");
            start();
        }
        debug("SingleProcessMemoryDumpHandler: registering/starting done");
    }

    ~Impl() override {
        debug("SingleProcessMemoryDumpHandler: shutting down");
        // The thread runs task() on this object's members, so it has to end before they are
        // destroyed. An exception leaving the destructor would end the process, hence the catch.
        if (mode_ == MODE_OWN_THREAD) {
            debug("SingleProcessMemoryDumpHandler: stopping thread");
            try {
                stop();
            } catch (...) {
                // the thread has ended either way; nothing is left to report to
            }
        }
    }

    ProtobufCMessage* processMemoryDumps(communication::MessageAllocator& allocator) {
        const bool debugOn = isDebug();
        // While the lock is held, the history in memory is the current one, as other handlers of
        // this directory stay out. It is therefore loaded only after the lock was newly taken, not
        // in each pass.
        const bool wasHeld = processMutex_.isHeldByCurrentThread();
        if (!wasHeld && !acquireLock(debugOn)) return nullptr;
        if (!wasHeld) {
            logDebug(debugOn, "SingleProcessMemoryDumpHandler: lock acquired, loading state");
            supportAlertManager_.loadState(allocator);
            logDebug(debugOn, "SingleProcessMemoryDumpHandler: support alert manager now contains " +
                                  std::to_string(supportAlertManager_.artifactCount()) + " artifacts.");
        }

        logDebug(debugOn, "SingleProcessMemoryDumpHandler: handling file aging");
        // Aging comes before the scan, so that a dump it removes is not announced in the same
        // pass. The limits are ten dumps and an age of seven days, with none on bytes.
        fileAging::CrashReportAging aging(fileAging::CrashReportAging::NO_BYTE_LIMIT, MAX_DUMPS_KEPT,
                                          apr_time_now() - MAX_DUMP_AGE_MICROS, &supportAlertManager_);
        fileAging::RemoveFromFS remover;
        aging.checkDir(memoryDumpDirectoryOf(coreAgent_), remover);

        // Needed although the pass ends with the same call: when sender_.task() throws, that later
        // call is skipped and the failed names wait here for the next pass. They must leave before
        // the scan, which passes over names in the history.
        forgetFailedArtifacts(debugOn, allocator);

        logDebug(debugOn, "SingleProcessMemoryDumpHandler: processing memory dumps");
        DumpMessageList::Messages found;
        // The false puts off saving: the new names are written after sending, without those that
        // failed, so if the process ends in between, the next one can find the dumps again.
        checkMemoryDumpAlerts(coreAgent_, getPool(), supportAlertManager_, found, false);
        logDebug(debugOn, "SingleProcessMemoryDumpHandler: found " + std::to_string(found.size()) +
                              " memory dumps, support alert manager now with " +
                              std::to_string(supportAlertManager_.artifactCount()) + " artifacts.");
        pendingDumpMessages_.append(std::move(found));

        logDebug(debugOn, "SingleProcessMemoryDumpHandler: sending memory dumps");
        sender_.task();

        forgetFailedArtifacts(false, allocator);
        if (debugOn) {
            std::ostringstream state;
            state << supportAlertManager_;
            logDebug(true, "SingleProcessMemoryDumpHandler: saved state of supportAlertManager: " + state.str());
        }
        return nullptr;
    }

    void task() override {
        // Without a dispatcher there is no allocator for the history and no way to send, so the
        // pass is skipped.
        communication::Dispatcher* dispatcher = getDispatcher();
        if (dispatcher != nullptr) static_cast<void>(processMemoryDumps(dispatcher->getMessageAllocator()));
    }

    // The lock stays held from pass to pass on this thread, beyond what the
    // analysis follows.
    void shutdown() override KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        debug("SingleProcessMemoryDumpHandler: shutdown, unlocking (noop if not locked)");
        processMutex_.unlock();
    }

private:
    // False when another process (or thread) holds the lock, or when the lock
    // file is a link or another user's: this process then leaves the dumps alone.
    bool acquireLock(bool debugOn) {
        const std::string& path = processMutex_.getLockFilePath();
        struct stat status {};
        // A failing lstat, as for a lock file not made yet, does not count as foreign; tryLock()
        // decides then.
        const bool foreign = ::lstat(path.c_str(), &status) == 0 &&
                             (S_ISLNK(status.st_mode) || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid());
        bool locked = false;
        std::string reason = "is a link, not a regular file or another user's";
        if (!foreign) {
            try {
                locked = processMutex_.tryLock();
                // Another holder is an ordinary state with several processes, so it gets a debug
                // line and leaves the warning flag alone, unlike a lock file that cannot be used.
                if (!locked) {
                    logDebug(debugOn, "SingleProcessMemoryDumpHandler: not holding process lock, skipping processing");
                    return false;
                }
            } catch (const std::exception& error) {
                reason = std::string("cannot be used: ") + error.what();
            }
        }
        if (locked) {
            // Arms the warning again: a refusal is reported once, and once more only after the
            // lock was obtained in between.
            lockRefusedWarned_ = false;
            return true;
        }
        if (!lockRefusedWarned_) {
            KESTROVA_LOGF(
                coreAgent_.getLog(), util::Log::LOG_WARNING,
                "SingleProcessMemoryDumpHandler: lock file %s %s; memory dumps are not handled by this process",
                path.c_str(), reason.c_str());
            lockRefusedWarned_ = true;
        }
        return false;
    }

    // The names whose sending failed leave the history, so that the next scan
    // announces them again; then the history is saved when it changed.
    void forgetFailedArtifacts(bool debugOn, communication::MessageAllocator& allocator) {
        std::unordered_set<std::string>& failed = sender_.getFailedArtifacts();
        if (debugOn) {
            std::string names;
            for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
            logDebug(true, "SingleProcessMemoryDumpHandler: removing previously failed artifacts: " + names);
        }
        for (const std::string& name : failed) supportAlertManager_.removeArtifact(name);
        failed.clear();
        supportAlertManager_.saveState(allocator);
    }

    void debug(const std::string& line) { logDebug(isDebug(), line); }

    void logDebug(bool enabled, const std::string& line) {
        if (enabled) KESTROVA_LOGF(coreAgent_.getLog(), util::Log::LOG_DEBUG, "%s", line.c_str());
    }

    // Members are built in this order: sender_ keeps a reference to pendingDumpMessages_, and the
    // history and the lock take their paths from memoryDumpDir_, so those two must stay ahead of
    // their users.
    Agent& coreAgent_;
    DumpMessageList pendingDumpMessages_;
    MemoryDumpMessageSender sender_;
    const std::string memoryDumpDir_;
    SupportAlertManager supportAlertManager_;
    // Guards no field: it keeps the dumps of all processes apart (a lock file).
    util::ProcessThreadMutex processMutex_;
    const int mode_;
    bool lockRefusedWarned_ = false;
};

SingleProcessMemoryDumpHandler::SingleProcessMemoryDumpHandler(Agent& agent, int mode)
    : impl_(std::make_unique<Impl>(agent, mode)) {}

// Defined where Impl is complete, as its unique_ptr needs.
SingleProcessMemoryDumpHandler::~SingleProcessMemoryDumpHandler() = default;

ProtobufCMessage* SingleProcessMemoryDumpHandler::processMemoryDumps(communication::MessageAllocator& allocator) {
    return impl_->processMemoryDumps(allocator);
}

void SingleProcessMemoryDumpHandler::shutdown() { impl_->shutdown(); }

}  // namespace supportalert
}  // namespace agent
