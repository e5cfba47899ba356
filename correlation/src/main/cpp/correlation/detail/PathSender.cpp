/*
 * Each run takes lock_ and then works through shared member vectors, which hold bare pointers and
 * are reused to save allocations. Finished sub-paths are swapped out of the path table, optionally
 * merged, then encoded; afterwards each one sits either in keptPaths_, awaiting release, or back
 * in the finished vector for the next run. Active sub-paths that are due get an intermediate
 * message and stay in the table. The time-out sweep feeds the first route by moving expired active
 * sub-paths to the finished vector.
 */
#include "correlation/detail/PathSender.h"

#include <algorithm>
#include <cinttypes>
#include <exception>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "correlation/Correlation.h"
#include "correlation/CorrelationState.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Node.h"
#include "correlation/SendState.h"
#include "correlation/StatisticsCollector.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/SubPathMessageVisitor.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/NodeProcessingState.h"
#include "correlation/detail/PathAccessor.h"
#include "correlation/detail/PathStatistics.h"
#include "correlation/detail/TimeoutHandler.h"
#include "correlation/sampling/SamplingController.h"
#include "protostream/ProtobufOutputStream.h"
#include "util/FormatDuration.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

// Both constants are the same 15 minutes: this one is compared with the clock, the one in
// milliseconds only appears in the log text. They have to change together.
constexpr int64_t COLLECTED_WARNINGS_PERIOD_MICROS = 900000000;
constexpr int64_t COLLECTED_WARNINGS_PERIOD_MILLIS = 900000;
// Sub-path messages go to any server of the cluster, at normal priority.
constexpr agent::communication::EntityType SERVER_ENTITY = 3;
constexpr agent::communication::Priority SUB_PATH_MESSAGE_PRIORITY = 2;

agent::communication::SendContext subPathSendContext() {
    return agent::communication::SendContext(
        0, agent::communication::Target(SERVER_ENTITY, agent::communication::Target::ANY_SERVER),
        SUB_PATH_MESSAGE_PRIORITY);
}

}  // namespace

PathSender::PathSender(Correlation& engine, PathAccessor& paths)
    : engine_(engine),
      paths_(paths),
      encodeBuffer_(new protostream::ProtobufOutputStream(ENCODE_BUFFER_SIZE)),
      pathDroppingLimiter_(900000, true),
      notSendingLimiter_(600000, true),
      notSentCount_(0) {
    workPaths_.reserve(Correlation::MAXIMUM_KEPT_SUB_PATHS);
    notProcessedPaths_.reserve(Correlation::MAXIMUM_KEPT_SUB_PATHS);
    keptPaths_.reserve(Correlation::MAXIMUM_KEPT_SUB_PATHS);
}

PathSender::~PathSender() = default;

// Unlike releaseUnusedKeptPaths this does not look at the access words, so nobody may still be
// using a kept sub-path. The try block is inside the loop so that one failing release does not
// leave the others behind.
void PathSender::releaseKeptPaths() {
    util::LockGuard guard(lock_);
    for (SubPath* path : keptPaths_) {
        try {
            engine_.releaseSubPath(path);
        } catch (...) {
        }
    }
    keptPaths_.clear();
}

uint32_t PathSender::getKeptPathCount() {
    util::LockGuard guard(lock_);
    return static_cast<uint32_t>(keptPaths_.size());
}

void PathSender::sendPaths(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor,
                           uint32_t state) {
    util::LockGuard sending(lock_);
    refreshCoarseClock();
    const bool finishedState = (state & SendState::FINISHED) != 0;
    const bool updatingState = (state & SendState::UPDATING) != 0;
    const bool preProcessingState = (state & SendState::PRE_PROCESSING) != 0;
    // Discarding releases the finished sub-paths without encoding them; active and kept sub-paths
    // are not touched. It excludes the other states, since a run cannot both drop and send the
    // same vector.
    if ((state & SendState::DISCARD) != 0) {
        KESTROVA_ASSERT_TEXT(!finishedState && !updatingState && !preProcessingState,
                             "! finishedState && ! updatingState && ! preProcessingState");
        workPaths_.clear();
        paths_.swapFinished(workPaths_);
        engine_.releaseSubPaths(workPaths_);
        workPaths_.clear();
        return;
    }
    if (finishedState) sendFinished(allocator, visitor);
    if (updatingState) sendUpdating(allocator, visitor);
    if (finishedState) {
        // Logged after both sending steps, so the count includes the sub-paths this run has just
        // added to keptPaths_.
        engine_.logPoolStatistics(static_cast<uint32_t>(keptPaths_.size()));
        CorrelationState& shared = engine_.getState();
        if (shared.isWarningPeriodElapsed(COLLECTED_WARNINGS_PERIOD_MICROS)) {
            const std::string warnings = shared.takeCollectedWarnings();
            if (!warnings.empty()) {
                KESTROVA_LOGF(engine_.getLog(), util::Log::LOG_WARNING, "Collected Warnings during last %s : %s",
                              util::formatDuration(COLLECTED_WARNINGS_PERIOD_MILLIS).c_str(), warnings.c_str());
            }
        }
    }
}

void PathSender::sendFinished(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor) {
    util::Log* log = engine_.getLog();
    engine_.trafficManagement(engine_.isDebug(CorrelationDebugLogFlags::ADAPTIVE_SAMPLING));
    if (engine_.getSettings().subPathSamplingExponent == -1) {
        // A failure here is at most logged, and the finished sub-paths are still sent below.
        try {
            engine_.getSamplingController().configure(engine_.getSettings(), engine_.getDebugFlags());
            engine_.getSamplingController().refresh(engine_, true);
        } catch (const std::exception& error) {
            // Without memory for the analysis the entries stay as they were.
            if (engine_.mayWarn()) log->logf(util::Log::LOG_WARNING, "Traffic Management failed: %s", error.what());
        }
    }
    // This has to come before the swap: it uses workPaths_ as its own work space and clears it,
    // which would lose the finished sub-paths just taken.
    releaseUnusedKeptPaths();
    paths_.swapFinished(workPaths_);
    if (!workPaths_.empty()) {
        // Merging precedes processing so that nodes moved to an anchor go out with the anchor's
        // message in this same run.
        if (engine_.getSettings().enableAsyncSubPathAggregation) mergeSubPathAggregations();
        notProcessedPaths_.clear();
        const uint32_t thrownAway = processPathVector(workPaths_, allocator, visitor, &notProcessedPaths_);
        if (engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
            KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "Processed %lu finished paths, thrown away: %u",
                          static_cast<unsigned long>(workPaths_.size()), thrownAway);
        }
        if (!notProcessedPaths_.empty()) {
            if (engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "Not yet processed %lu finished paths",
                              static_cast<unsigned long>(notProcessedPaths_.size()));
            }
            // These sub-paths have left the table, so the finished vector is what brings them to
            // the next run. They go behind those that ended while this run was working.
            paths_.appendFinished(notProcessedPaths_);
            notProcessedPaths_.clear();
        }
    }
    workPaths_.clear();
}

void PathSender::releaseUnusedKeptPaths() {
    // Sub-paths whose last message went out leave once nobody uses them.
    workPaths_.clear();
    // Compacts keptPaths_ in place: kept never runs ahead of the element being read. With A
    // unused, B used, C unused and D used, the vector becomes B, D and is cut to size 2. A
    // sub-path kept during a run is first examined here in the next one.
    size_t kept = 0;
    for (SubPath* path : keptPaths_) {
        if (path->getAccessWord() == 0) {
            workPaths_.push_back(path);
        } else {
            keptPaths_[kept++] = path;
        }
    }
    keptPaths_.resize(kept);
    engine_.releaseSubPaths(workPaths_);
    workPaths_.clear();
}

void PathSender::sendUpdating(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor) {
    collectUpdatingPaths();
    if (!workPaths_.empty()) {
        if (engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
            KESTROVA_LOGF(engine_.getLog(), util::Log::LOG_DEBUG, "Processed %lu paths in state processing",
                          static_cast<unsigned long>(workPaths_.size()));
        }
        // The null argument marks sub-paths that are still active: the table goes on holding them,
        // so they enter neither keptPaths_ nor notProcessedPaths_.
        processPathVector(workPaths_, allocator, visitor, nullptr);
    }
    workPaths_.clear();
    scratchPaths_.clear();
}

void PathSender::collectUpdatingPaths() {
    scratchPaths_.clear();
    workPaths_.clear();
    // Copying first keeps the table's spin lock short; the due check then runs on the copy without
    // it.
    paths_.copyActive(scratchPaths_);
    ITimeProvider& time = engine_.getTimeProvider();
    const MilliSeconds now = time.ticksToMillis(time.now());
    for (SubPath* path : scratchPaths_) {
        if (path->isSendDue(now)) workPaths_.push_back(path);
    }
}

// Sorting brings sub-paths with equal aggregation keys together; the first of each group becomes
// the anchor and takes over the nodes of the rest. The candidates borrow scratchPaths_, while
// workPaths_ keeps its order and all its entries. Merged children therefore still reach
// processPathVector, where isThrownAway sorts them out.
void PathSender::mergeSubPathAggregations() {
    std::vector<SubPath*>& candidates = scratchPaths_;
    candidates.clear();
    for (SubPath* path : workPaths_) {
        if (path->getAggregationKey() != -1) candidates.push_back(path);
    }
    if (candidates.empty()) return;
    util::Log* log = engine_.getLog();
    const bool debug = engine_.isDebug(CorrelationDebugLogFlags::ASYNC_SUB_PATH_AGGREGATION);
    if (debug) {
        KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "Merge %u SubPath Aggregation candidates",
                      static_cast<uint32_t>(candidates.size()));
    }
    // The aggregation key fills the upper 32 bits and the tag id is added below it. Key 2 with tag
    // 5 gives 0x0000000200000005 and sorts behind key 1 with tag 9, 0x0000000100000009.
    auto order = [](const SubPath* path) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(path->getAggregationKey())) << 32) +
               static_cast<uint64_t>(static_cast<int64_t>(path->getKey().tagId));
    };
    std::sort(candidates.begin(), candidates.end(),
              [&order](const SubPath* left, const SubPath* right) { return order(left) < order(right); });
    SubPath* anchor = nullptr;
    for (SubPath* path : candidates) {
        const uint64_t key = static_cast<uint32_t>(path->getAggregationKey());
        // With sorted keys 1, 1, 2 the first and third sub-paths become anchors and the second
        // gives its nodes to the first.
        if (anchor == nullptr || anchor->getAggregationKey() != path->getAggregationKey()) {
            anchor = path;
            if (debug) {
                KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "ANCHOR: KEY(0x%016" PRIx64 ") %s", key,
                              path->toString().c_str());
            }
        } else {
            if (debug) {
                KESTROVA_LOGF(log, util::Log::LOG_DEBUG, " CHILD: KEY(0x%016" PRIx64 ") %s, will be removed", key,
                              path->toString().c_str());
            }
            anchor->moveNodes(engine_, *path);
        }
    }
    candidates.clear();
}

void PathSender::sendMessage(SubPath& path, agent::communication::MessageAllocator& allocator,
                             SubPathMessageVisitor& visitor, NodeProcessingState& context) {
    encodeBuffer_->reserve(ENCODE_BUFFER_SIZE);
    encodeBuffer_->clear();
    agent::communication::SendContext sendContext = subPathSendContext();
    // Read before process runs, so the visitor gets the number the sub-path had before this
    // message was encoded.
    const int32_t sequence = path.getSequenceNumber();
    // False means there is no message to hand over; no block has been allocated yet, so nothing
    // needs freeing.
    if (!path.process(engine_, *encodeBuffer_, context, scratch_, sendContext)) return;
    const size_t size = encodeBuffer_->size();
    std::uint8_t* block = static_cast<std::uint8_t*>(allocator.alloc(size));
    // Thrown rather than returned, so that processPathVector counts the failure and decides
    // whether the sub-path gets another try.
    if (block == nullptr) {
        encodeBuffer_->clear();
        throw agent::communication::OutOfMessageBuffersException();
    }
    encodeBuffer_->copyReversed(block);
    encodeBuffer_->clear();
    // The sub-path has been encoded as usual by now; just the delivery is left out. The visitor
    // never sees the block, so it goes back to the allocator here, whereas after visit this method
    // does not free it.
    if (engine_.getStartupConfig().disablePathSending) {
        allocator.free(block);
        return;
    }
    visitor.visit(sendContext, SubPathMessageVisitor::Data{block, size, path.getKey().tagId, sequence});
    StatisticsCollector* statistics = engine_.getPathStatistics();
    if (statistics != nullptr && engine_.getSettings().logPathMessageStatistics) {
        statistics->recordMessage(path.getKey().serverId, context.finished);
    }
}

// This is more than a query: a dropped sub-path is counted in the statistics and may be logged, so
// it should be asked once per sub-path and run. Dropping is tested first, and the merged flag
// matters only while asynchronous aggregation is enabled.
bool PathSender::isThrownAway(SubPath& path, bool subPathDropping, bool asyncAggregation) {
    if (subPathDropping && path.mayBeDropped()) {
        util::Log* log = engine_.getLog();
        PathStatistics& record = engine_.statistics();
        const uint32_t dropped = incrementWord(record, PathStatistics::DROPPED);
        if (pathDroppingLimiter_.check(false) && log->isEnabled(util::Log::LOG_INFO)) {
            log->logf(util::Log::LOG_INFO, "PATH-DROPPING: %u of %u SubPath(s) have been dropped", dropped,
                      loadCounter(record.words[PathStatistics::STARTED]));
        }
        if (engine_.isDebug(CorrelationDebugLogFlags::PATH_LIMITATION_REACHED)) {
            KESTROVA_LOGF(log, util::Log::LOG_INFO, "PATH-DROPPING: %s has been dropped", path.toString().c_str());
        }
        return true;
    }
    if (path.isIgnored() || (path.getState() & SubPath::LAST_MESSAGE_SENT) != 0) return true;
    return asyncAggregation && path.isMerged();
}

// Failures add up in notSentCount_ until the limiter lets a line through, then the count restarts.
// Seven suppressed failures followed by one that passes are reported as 8. The text must be a
// terminated, non-null string, because its length is measured here.
void PathSender::reportNotSent(SubPath& path, const char* what) {
    util::Log* log = engine_.getLog();
    ++notSentCount_;
    const std::string reason = printableText(what, std::char_traits<char>::length(what), 1209);
    if (engine_.isDebug(CorrelationDebugLogFlags::WARNINGS_CORRELATION)) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Failed to send message for %s, %s", path.toString().c_str(),
                      reason.c_str());
    }
    if (notSendingLimiter_.check(false)) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "Not sending %lu path messages due to resource limitations. Last reason: %s",
                      static_cast<unsigned long>(notSentCount_), reason.c_str());
        notSentCount_ = 0;
    }
}

// A non-null notProcessed stands for a run over finished sub-paths, which no longer belong to the
// table. Each of them must therefore end up in exactly one of keptPaths_ and notProcessed, or its
// pointer would be lost when the caller clears the vector.
uint32_t PathSender::processPathVector(std::vector<SubPath*>& paths, agent::communication::MessageAllocator& allocator,
                                       SubPathMessageVisitor& visitor, std::vector<SubPath*>* notProcessed) {
    uint32_t thrownAway = 0;
    uint32_t failures = 0;
    const CorrelationRuntimeConfig::Settings& settings = engine_.getSettings();
    for (SubPath* path : paths) {
        KESTROVA_ASSERT_TEXT(path != NULL, "path!=NULL");
        // Declared outside the try block because the handler reads its finished flag to tell a
        // failed last message from an intermediate one.
        NodeProcessingState context;
        NodeProcessingState::init(context, engine_, *path, false);
        // Active sub-paths were already chosen as due. A finished one has to be marked ready;
        // until then it is passed over and returns through notProcessed.
        const bool send = notProcessed == nullptr || path->isReadyToSend();
        if (isThrownAway(*path, settings.enableSubPathDropping, settings.enableAsyncSubPathAggregation)) {
            ++thrownAway;
            if (notProcessed != nullptr) keptPaths_.push_back(path);
            continue;
        }
        try {
            if (send) sendMessage(*path, allocator, visitor, context);
            if (notProcessed != nullptr) {
                // The state is read after sending, since encoding may have produced the last
                // message. A sub-path that was not ready, or still has messages to come, takes the
                // other branch and is seen again in the next run.
                if ((path->getState() & SubPath::LAST_MESSAGE_SENT) != 0) {
                    keptPaths_.push_back(path);
                } else {
                    notProcessed->push_back(path);
                }
            }
        } catch (const std::exception& error) {
            ++failures;
            reportNotSent(*path, error.what());
            if (notProcessed != nullptr) {
                // A last message that failed is given up; any other is tried again, so
                // that no sub-path is lost between the vectors.
                if (context.finished) {
                    keptPaths_.push_back(path);
                } else {
                    notProcessed->push_back(path);
                }
            }
        }
    }
    // The visitor hears of failures once per vector, as a total, after the remaining sub-paths
    // have had their turn.
    if (failures != 0) visitor.onMessagesNotSent(failures);
    return thrownAway;
}

// Ends expired active sub-paths in the sender's place. It takes the same lock as sendPaths because
// it fills workPaths_, and because no sending run may come between the move to the finished vector
// and the ready mark.
void PathSender::timedOutEnd(bool refreshClock) {
    util::LockGuard sending(lock_);
    if (refreshClock) refreshCoarseClock();
    const CorrelationRuntimeConfig::Settings& settings = engine_.getSettings();
    // Either time-out set to 0 turns off the whole sweep, not just its own kind.
    if (settings.pathTimeoutMs == 0 || settings.longRunningPathTimeoutMs == 0) return;
    workPaths_.clear();
    paths_.copyActive(workPaths_);
    const uint32_t now = getCoarseClock();
    TimeoutHandler& timeouts = engine_.getTimeoutHandler();
    for (SubPath* path : workPaths_) {
        if (!timeouts.isTimedOut(engine_, *path, now)) continue;
        SubPathAccess access(false);
        // The returned word equals EXCLUSIVE_ACCESS only if nobody else held access. hold comes
        // before that test so that the early continue also leaves the access in the care of the
        // local object.
        const uint32_t word = path->addAccess(SubPath::EXCLUSIVE_ACCESS);
        access.hold(path);
        if (word != SubPath::EXCLUSIVE_ACCESS) continue;  // in use: a later sweep
        path->setLastOperation("timedOutEnd");
        path->checkTimeouts(engine_, engine_.getTimeProvider());
        timeouts.pathEnded(engine_, *path);
        incrementWord(engine_.statistics(), PathStatistics::TIMED_OUT);
        // No access object is passed, as this sweep already holds exclusive access. A null result
        // means the handle no longer finds the sub-path, so it is not marked here; a marked one is
        // sent by the next finished run.
        if (paths_.removeToFinished(path->getHandle()) != nullptr) path->setReadyToSend(true);
    }
    workPaths_.clear();
}

}  // namespace correlation
