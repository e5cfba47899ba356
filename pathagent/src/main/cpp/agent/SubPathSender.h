// The thread that drains the correlation engine: each cycle it runs the
// engine's housekeeping, polls its tasks and lets the engine serialise
// finished sub-paths (processing ones every few seconds) through the message
// processor; between cycles it waits a tenth of a second, or half that while
// the engine's pools fill up. Owned by the path agent, which starts and stops
// it on the host's thread; the loop runs on the sender thread
// ("subpathsender"), which is the only caller of visit.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "correlation/SubPathMessageVisitor.h"
#include "util/AprPool.h"
#include "util/AprThread.h"
#include "util/Condition.h"

namespace correlation {
class Correlation;
}

namespace util {
class FlagRegistry;
class IClockProvider;
class Log;
namespace consumption {
class Handler;
}
}  // namespace util

namespace agent {

class IPollingTask;
class PathAgent;
class PreemptiveResolutionHandler;
class SubPathMessageProcessor;

class SubPathSender : public correlation::SubPathMessageVisitor {
public:
    // Housekeeping (timed-out paths, unowned links) every half second.
    static constexpr std::int64_t HOUSEKEEPING_INTERVAL_MICROS = 500000;
    // Pre-processing runs at least this far apart.
    static constexpr std::int64_t PRE_PROCESSING_INTERVAL_MICROS = 300000;
    // Links parsed but owned by no path are dropped after this age.
    static constexpr std::uint32_t UNOWNED_LINK_AGE_MILLIS = 120000;
    // The result of run after an unexpected exception (APR's general error).
    static constexpr int UNEXPECTED_EXIT = 20014;

    // Reads the flags "subPathSender.sendFinishedPathsDelayUsec" (100000) and
    // "subPathSender.sendProcessingPathsDelayUsec" (3000000) once. clock: the
    // wall clock in microseconds; null: the local clock. Throws
    // util::AprException when the pool or the condition cannot be made.
    // Requires: log, correlation, processor and clock outlive the sender.
    SubPathSender(util::Log* log, util::FlagRegistry& flags, correlation::Correlation& correlation,
                  SubPathMessageProcessor& processor, util::IClockProvider* clock = nullptr);
    // Requires: stopped and joined (stop(false)) or never started.
    ~SubPathSender() override;

    // Polled in order each cycle; not owned. Requires: not started yet.
    void addPollingTask(IPollingTask* task) { pollingTasks_.push_back(task); }

    // Sends the agent's queued method metadata and strings at the start of
    // each cycle's sending, ahead of its sub-paths (see
    // PreemptiveResolutionHandler). Requires: not started yet; the agent
    // outlives the sender.
    void usePreemptiveResolution(PathAgent& agent);
    // Null unless usePreemptiveResolution was called.
    PreemptiveResolutionHandler* getPreemptiveResolution() const { return preemptiveResolution_.get(); }

    // Starts the thread. A second start throws util::IllegalStateException
    // "!thread"; APR failures throw util::AprException.
    void start(const boost::shared_ptr<util::consumption::Handler>& consumptionHandler);
    // Asks the thread to end after one final cycle and joins it. A forked
    // child (whose copy has no thread) only marks the sender stopped. Later
    // calls do nothing.
    void stop(bool forkedChild);

    // One message of a sendPaths run: passed on to the processor.
    void visit(const communication::SendContext& sendContext, const Data& data) override;

    // One cycle at the given wall time (microseconds; the intervals count
    // from the construction, then from start): housekeeping when due
    // and allowed, then the sending due. Exceptions of the engine are logged
    // and contained. Called by the thread; tests call it with a fake clock.
    void runCycle(std::int64_t nowMicros, bool housekeepingAllowed);
    // The wait between cycles: the finished-paths delay divided by the engine's pool pressure.
    std::int64_t getWaitMicros() const;
    bool isStarted() const { return started_.load(); }

private:
    int run();
    void resetTimes(std::int64_t nowMicros);
    // last: the tasks' final poll (IPollingTask::finish).
    void pollTasks(std::int64_t nowMicros, bool last = false);
    std::int64_t now() const;

    util::Log* log_;
    std::vector<IPollingTask*> pollingTasks_;
    correlation::Correlation& correlation_;
    SubPathMessageProcessor& processor_;
    std::unique_ptr<util::IClockProvider> ownClock_;
    util::IClockProvider* clock_;
    // Left behind, never destroyed, in a forked child: the parent's thread
    // may have been waiting on the condition at the fork.
    std::unique_ptr<util::AprSubPool> pool_;
    std::unique_ptr<util::Condition> wakeup_;
    std::unique_ptr<util::AprThread<SubPathSender*, int>> thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> wakeRequested_{false};
    std::atomic<bool> forkedChild_{false};
    boost::shared_ptr<util::consumption::Handler> consumptionHandler_;
    const std::int64_t finishedDelayMicros_;
    const std::int64_t processingDelayMicros_;
    std::int64_t lastHousekeeping_;
    std::int64_t lastProcessing_;
    std::int64_t lastPreProcessing_;
    std::unique_ptr<PreemptiveResolutionHandler> preemptiveResolution_;
};

}  // namespace agent
