/*
 * Runs a background thread that repeats one cycle: poll the tasks, roll statistics, do the
 * housekeeping due, send pending metadata, then have the processor run the engine's serialisation.
 * The engine's messages come back through visit, which passes them to the same processor. The
 * owner's thread and the sender thread meet in atomic flags: stopRequested_ ends the loop,
 * wakeRequested_ skips a wait, and forkedChild_ tells the destructor to leave the thread's parts
 * alone. Polling tasks and preemptive resolution have to be set up before start, since the thread
 * reads them without a lock.
 */
#include "agent/SubPathSender.h"

#include <csignal>
#include <exception>
#include <utility>

#include "agent/Agent.h"
#include "agent/IPollingTask.h"
#include "agent/PreemptiveResolutionHandler.h"
#include "agent/SubPathMessageProcessor.h"
#include "correlation/AutosensorStatistics.h"
#include "correlation/Correlation.h"
#include "correlation/SendState.h"
#include "correlation/StatisticsCollector.h"
#include "util/AprException.h"
#include "util/BlockSignal.h"
#include "util/FlagRegistry.h"
#include "util/KeepUntilExit.h"
#include "util/LocalClockProvider.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ThreadName.h"
#include "util/consumption/ThreadScope.h"

namespace agent {

namespace {

// The host's handlers of these run on the host's threads, never on ours.
constexpr int BLOCKED_SIGNALS[] = {SIGTERM, SIGHUP, SIGUSR1, SIGWINCH};

// Falls back to defaultValue for zero and negative flags: with a default of 100000, a flag of -5
// gives 100000 and a flag of 1 gives 1. The result is widened to 64 bits for sums with microsecond
// times.
std::int64_t readDelay(util::FlagRegistry& flags, const char* name, std::int32_t defaultValue) {
    const std::int32_t value = flags.getIntFlag(name, defaultValue)->get();
    // A delay that is not positive would spin the thread.
    return value > 0 ? value : defaultValue;
}

}  // namespace

// Members are initialised in the order the class declares them, and two depend on it: clock_ takes
// its pointer from ownClock_, and wakeup_ is made from pool_. Reordering the declarations would
// break that.
SubPathSender::SubPathSender(util::Log* log, util::FlagRegistry& flags, correlation::Correlation& correlation,
                             SubPathMessageProcessor& processor, util::IClockProvider* clock)
    : log_(log),
      correlation_(correlation),
      processor_(processor),
      ownClock_(clock == nullptr ? new util::LocalClockProvider() : nullptr),
      clock_(clock != nullptr ? clock : ownClock_.get()),
      // A pool of its own rather than one below the agent's: a forked child
      // leaves it, and the agent's pool must not tear it down there.
      pool_(new util::AprSubPool(nullptr)),
      wakeup_(new util::Condition(pool_->get(), true)),
      thread_(new util::AprThread<SubPathSender*, int>([](SubPathSender* self) { return self->run(); }, this)),
      finishedDelayMicros_(readDelay(flags, "subPathSender.sendFinishedPathsDelayUsec", 100000)),
      processingDelayMicros_(readDelay(flags, "subPathSender.sendProcessingPathsDelayUsec", 3000000)),
      lastHousekeeping_(0),
      lastProcessing_(0),
      lastPreProcessing_(0) {
    resetTimes(now());
}

// Nothing timed is due right after a reset. With the default delays and a reset at 10000000,
// pre-processing is due from 10300000, housekeeping from 10500000 and the processing run from
// 13000000.
void SubPathSender::resetTimes(std::int64_t nowMicros) {
    lastHousekeeping_ = nowMicros;
    lastProcessing_ = nowMicros;
    lastPreProcessing_ = nowMicros;
}

SubPathSender::~SubPathSender() {
    if (forkedChild_.load()) {
        // The parent's thread does not exist here and may have waited on the
        // condition at the fork: the parts are left, never joined or destroyed.
        util::keepUntilExit(std::move(thread_));
        util::keepUntilExit(std::move(wakeup_));
        util::keepUntilExit(std::move(pool_));
        // Its unregistering would take locks the parent's threads may have held.
        util::keepUntilExit(std::move(preemptiveResolution_));
        return;
    }
    try {
        // Returns at once if the owner has already stopped the sender.
        stop(false);
    } catch (...) {
        // stop reports what it can; a destructor must not throw
    }
    // Torn down against the direction of use: the thread waits on the condition and the condition
    // was made from the pool, so the pool goes last.
    preemptiveResolution_.reset();
    thread_.reset();
    wakeup_.reset();
    pool_.reset();
}

void SubPathSender::usePreemptiveResolution(PathAgent& agent) {
    preemptiveResolution_.reset(new PreemptiveResolutionHandler(&agent));
}

void SubPathSender::start(const boost::shared_ptr<util::consumption::Handler>& consumptionHandler) {
    if (started_.load()) util::detail::throwIllegalState("!thread", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    KESTROVA_LOGF(log_, util::Log::LOG_FINE, "Starting path sending thread");
    // The handler and the time stamps are plain members that the new thread reads, so they must be
    // set before it starts.
    consumptionHandler_ = consumptionHandler;
    resetTimes(now());
    thread_->start();
    // Set only after the thread has started: if starting throws, stop finds false here and does
    // not join a thread that never ran.
    started_.store(true);
}

void SubPathSender::stop(bool forkedChild) {
    // The exchange lets only the first call through, and that call decides between joining and the
    // forked-child mode. A later call returns at once, even while the first is still joining.
    if (stopRequested_.exchange(true)) return;
    if (forkedChild) {
        forkedChild_.store(true);
        return;
    }
    KESTROVA_LOGF(log_, util::Log::LOG_FINE, "Shutting down path sending thread");
    if (!started_.load()) return;
    // Covers the case that the thread is busy in a cycle and not waiting when the signal comes:
    // run finds the flag after the cycle and skips the wait. stopRequested_ is already set by
    // then, so the loop ends.
    wakeRequested_.store(true);
    wakeup_->signal();
    try {
        static_cast<void>(thread_->join(-1));
    } catch (const util::AprException& error) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Exception joining subpath sender: %s", error.getMessage().c_str());
    } catch (...) {
        // run contains its own exceptions; nothing else can come from the join
    }
}

void SubPathSender::visit(const communication::SendContext& sendContext, const Data& data) {
    processor_.visit(sendContext, data);
}

std::int64_t SubPathSender::now() const { return clock_->getTimeMicros(); }

// Shortens the wait as the pools fill: a delay of 100000 stays 100000 at pressure 0 or 1 and
// becomes 50000 at pressure 2. Pressure 0 counts as 1 to avoid a division by zero.
std::int64_t SubPathSender::getWaitMicros() const {
    const std::uint32_t pressure = correlation_.getPoolPressure();
    return finishedDelayMicros_ / (pressure > 0 ? pressure : 1);
}

void SubPathSender::pollTasks(std::int64_t nowMicros, bool last) {
    for (IPollingTask* task : pollingTasks_) {
        // The try sits inside the loop, so a task that throws does not keep the tasks after it
        // from their turn.
        try {
            if (last) {
                task->finish(nowMicros);
            } else {
                task->poll(nowMicros);
            }
        } catch (const std::exception& error) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Polling task caused an exception: %s",
                          Agent::getExceptionMessage(error).c_str());
        }
    }
}

// Uses the one time it is given for all due checks and stamps, however long the steps take. Each
// step has its own guard, so a failure in one still lets the later ones run.
void SubPathSender::runCycle(std::int64_t nowMicros, bool housekeepingAllowed) {
    pollTasks(nowMicros);
    // Each step's time stamp advances also when the step fails, so a failing
    // step is not retried at once on every cycle.
    auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Path sending caused an exception: %s",
                          Agent::getExceptionMessage(error).c_str());
        }
    };
    guarded([this, nowMicros] {
        const correlation::CorrelationRuntimeConfig::Settings& settings = correlation_.getSettings();
        // Path statistics roll whenever their collector exists, and the setting governs only the
        // logging. Autosensor statistics need both the collector and their setting.
        if (correlation::StatisticsCollector* statistics = correlation_.getPathStatistics()) {
            statistics->rollPeriod(nowMicros);
            if (settings.logPathMessageStatistics) statistics->logServerStatistics(log_);
        }
        correlation::AutosensorStatistics* autosensor = correlation_.getAutosensorStatistics();
        if (autosensor != nullptr && settings.enableAutosensorStatistics) autosensor->rollPeriod(nowMicros);
    });
    if (housekeepingAllowed && nowMicros >= lastHousekeeping_ + HOUSEKEEPING_INTERVAL_MICROS) {
        // The stamp is the current time, not the time the work was due, so missed intervals are
        // not made up: due at 1500000 but run at 1740000, it is next due at 2240000.
        lastHousekeeping_ = nowMicros;
        guarded([this] {
            static_cast<void>(correlation_.purgeUnownedLinks(UNOWNED_LINK_AGE_MILLIS));
            correlation_.timedOutEnd(true);
        });
    }
    // Method metadata and strings leave ahead of the sub-paths that refer to them.
    if (preemptiveResolution_) guarded([this] { preemptiveResolution_->sendPending(); });
    if (nowMicros >= lastProcessing_ + processingDelayMicros_) {
        lastProcessing_ = nowMicros;
        // This run includes the finished paths, so it replaces the plain finished run of the other
        // branch. Pre-processing that is due as well waits for a later cycle, as its stamp is left
        // unchanged here.
        guarded([this] {
            processor_.sendPaths(correlation_, *this,
                                 correlation::SendState::FINISHED | correlation::SendState::UPDATING);
        });
    } else {
        guarded([this] { processor_.sendPaths(correlation_, *this, correlation::SendState::FINISHED); });
        if (nowMicros >= lastPreProcessing_ + PRE_PROCESSING_INTERVAL_MICROS) {
            lastPreProcessing_ = nowMicros;
            guarded([this] { processor_.sendPaths(correlation_, *this, correlation::SendState::PRE_PROCESSING); });
        }
    }
}

int SubPathSender::run() {
    // Declared outside the try so that the scope is finished below on both the normal and the
    // failing way out.
    util::consumption::ThreadScope* scope = nullptr;
    int result = 0;
    try {
        static_cast<void>(util::setCurrentThreadName("subpathsender"));
        util::consumption::ThreadScope::create(scope, consumptionHandler_, "subpathsender");
        for (int signalNumber : BLOCKED_SIGNALS) static_cast<void>(util::blockSignal(signalNumber));
        while (!stopRequested_.load()) {
            runCycle(now(), true);
            util::consumption::ThreadScope::update(scope);
            // Taking the flag and clearing it in one step uses up the request. continue goes back
            // to the loop condition, where a stop is noticed without waiting first.
            if (wakeRequested_.exchange(false)) continue;
            static_cast<void>(wakeup_->waitFor(getWaitMicros()));
        }
        // The final flush: what ended before the stop still leaves.
        wakeRequested_.store(false);
        runCycle(now(), false);
        // The tasks' finish comes after their regular poll in the cycle above and before the
        // processor's finish, which reports the remaining drops.
        pollTasks(now(), true);
        // Has its own try so that the engine's skipped paths are still reported when finish
        // throws.
        try {
            processor_.finish();
        } catch (const std::exception& error) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Path sending caused an exception: %s",
                          Agent::getExceptionMessage(error).c_str());
        }
        correlation_.reportSkippedPaths();
    } catch (...) {
        // Nothing may escape the thread function, so anything not contained further down ends the
        // loop here and shows up as the thread's result.
        KESTROVA_LOGF(log_, util::Log::LOG_SEVERE, "Path sending thread terminating unexpectedly");
        result = UNEXPECTED_EXIT;
    }
    if (scope != nullptr) util::consumption::ThreadScope::finish(scope);
    return result;
}

}  // namespace agent
