// The engine's sending side: selecting, encoding and handing over sub-path
// messages, and releasing the sub-paths that are done.
#include <algorithm>
#include <cinttypes>
#include <exception>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "correlation/CoarseClock.h"
#include "correlation/Correlation.h"
#include "correlation/CorrelationState.h"
#include "correlation/DiagnosticTexts.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Link.h"
#include "correlation/Node.h"
#include "correlation/NodeProcessingState.h"
#include "correlation/PathStatistics.h"
#include "correlation/SendState.h"
#include "correlation/StatisticsCollector.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathMessageVisitor.h"
#include "protostream/ProtobufOutputStream.h"
#include "util/FormatDuration.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {
// Both constants stand for the same 15 minutes, 900 s * 1000000 and 900 s * 1000. The first is
// compared with a microsecond clock and the second is printed in the warning text, so they must be
// changed together or the log names a wrong span.
constexpr int64_t WARNING_PERIOD_MICROS = 900000000;
constexpr int64_t WARNING_PERIOD_MILLIS = 900000;
}  // namespace

// Hands out a pointer to the engine's own buffer, not a copy. The next call empties that buffer
// again, so a caller has to finish with one text before another is opened.
std::string* Correlation::openProcessDebugText() {
    processDebugText_.clear();
    processDebugOpen_ = true;
    return &processDebugText_;
}

// One sending round, whose parts are chosen by the bits of state. FINISHED and UPDATING may be
// combined, and the finished part then runs first. The work vectors are members reused from round
// to round, so sendLock_ is held to the end and each part leaves them empty for the next.
void Correlation::sendPaths(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor,
                            uint32_t state) {
    util::LockGuard sending(sendLock_);
    refreshCoarseClock();
    const bool finishedState = (state & SendState::FINISHED) != 0;
    const bool updatingState = (state & SendState::UPDATING) != 0;
    const bool preProcessingState = (state & SendState::PRE_PROCESSING) != 0;
    // DISCARD has to come without the other bits, as the assertion checks. The finished sub-paths
    // are taken over and released with nothing encoded or sent.
    if ((state & SendState::DISCARD) != 0) {
        KESTROVA_ASSERT(! finishedState && ! updatingState && ! preProcessingState);
        workPaths_.clear();
        paths_.swapFinished(workPaths_);
        releaseSubPaths(workPaths_);
        workPaths_.clear();
        return;
    }
    if (finishedState) {
        trafficManagement(isDebug(CorrelationDebugLogFlags::ADAPTIVE_SAMPLING));
        // At -1 the exponents are adaptive. The controller gets the current settings before it
        // refreshes, so that a changed setting counts in this round already. An exception is
        // caught here because the finished sub-paths must still be sent.
        if (getSettings().subPathSamplingExponent == -1) {
            try {
                samplingController_.configure(getSettings(), debugFlags_);
                samplingController_.refresh(*this, true);
            } catch (const std::exception& error) {
                // Without memory for the analysis the entries stay as they were.
                if (mayWarn()) log_.logf(util::Log::LOG_WARNING, "Traffic Management failed: %s", error.what());
            }
        }
        // Sub-paths whose last message went out leave once nobody uses them.
        workPaths_.clear();
        // Compacts the vector in place: a sub-path still in use moves down to the next kept slot,
        // the others go to workPaths_. With access words 0, 1, 0 the second entry moves to slot 0,
        // kept ends at 1 and two sub-paths are released. This runs before the sending below, so a
        // sub-path whose last message goes out in this round is looked at in a later one.
        size_t kept = 0;
        for (SubPath* path : releasablePaths_) {
            if (path->getAccessWord() == 0) {
                workPaths_.push_back(path);
            } else {
                releasablePaths_[kept++] = path;
            }
        }
        releasablePaths_.resize(kept);
        releaseSubPaths(workPaths_);
        // Emptied before the exchange with the finished list, so that the pointers just released
        // cannot get into that list.
        workPaths_.clear();
        paths_.swapFinished(workPaths_);
        if (!workPaths_.empty()) {
            // Merging has to precede processPathVector, which throws away the sub-paths that
            // report themselves as merged. In the other order they would go out as messages of
            // their own.
            if (getSettings().enableAsyncSubPathAggregation) mergeSubPathAggregations(workPaths_, scratchPaths_);
            notProcessedPaths_.clear();
            const uint32_t thrownAway = processPathVector(workPaths_, allocator, visitor, &notProcessedPaths_);
            if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "Processed %lu finished paths, thrown away: %u",
                              static_cast<unsigned long>(workPaths_.size()), thrownAway);
            }
            if (!notProcessedPaths_.empty()) {
                if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                    KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "Not yet processed %lu finished paths",
                                  static_cast<unsigned long>(notProcessedPaths_.size()));
                }
                // Sub-paths that were not ready or whose sending failed before the last message
                // return to the finished list, and the next FINISHED round takes them up again.
                // Appending keeps what that list holds by now.
                paths_.appendFinished(notProcessedPaths_);
                notProcessedPaths_.clear();
            }
        }
        workPaths_.clear();
    }
    if (updatingState) {
        collectUpdatingPaths(scratchPaths_, workPaths_);
        if (!workPaths_.empty()) {
            if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "Processed %lu paths in state processing",
                              static_cast<unsigned long>(workPaths_.size()));
            }
            // Without a notProcessed vector nothing is queued for release or for another try.
            // These sub-paths are still active, and workPaths_ holds just copies of their
            // pointers.
            processPathVector(workPaths_, allocator, visitor, nullptr);
        }
        workPaths_.clear();
        scratchPaths_.clear();
    }
    if (finishedState) {
        logPoolStatistics();
        // A positive answer also starts the next period, and taking the warnings resets their
        // counts. Each count is therefore reported once, and a period without warnings logs
        // nothing.
        if (state_->isWarningPeriodElapsed(WARNING_PERIOD_MICROS)) {
            const std::string warnings = state_->takeCollectedWarnings();
            if (!warnings.empty()) {
                KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "Collected Warnings during last %s : %s",
                              util::formatDuration(WARNING_PERIOD_MILLIS).c_str(), warnings.c_str());
            }
        }
    }
}

// Fills out with the active sub-paths that are due for a message. The time is read once, so all of
// them are judged against the same moment. Earlier contents of both vectors are lost, and scratch
// keeps the whole active list until the caller clears it.
void Correlation::collectUpdatingPaths(std::vector<SubPath*>& scratch, std::vector<SubPath*>& out) {
    scratch.clear();
    out.clear();
    paths_.copyActive(scratch);
    const MilliSeconds now = timeProvider_->ticksToMillis(timeProvider_->now());
    for (SubPath* path : scratch) {
        if (path->isSendDue(now)) out.push_back(path);
    }
}

// Decides between three outcomes for a sub-path: a root may take the global sampler's exponent, a
// linked one inherits the ignore flag or the exponent of its incoming link, and one without a
// usable link stays as it is.
void Correlation::processSamplingInfo(SubPath* path) {
    KESTROVA_ASSERT(path!=NULL);
    // Needs the debug flag and the log level together, so that the texts for path and link are
    // built just when they will be written.
    const bool logged = isDebug(CorrelationDebugLogFlags::SAMPLING) && log_.isEnabled(util::Log::LOG_DEBUG);
    if (path->isRoot()) {
        // The server multiplies a sampled root path by what the global sampler applies.
        if (getSettings().subPathSamplingExponent <= 0) return;
        // The mask keeps the low four bits, so the stored exponent lies between 0 and 15. The
        // early return above leaves the root untouched for both 0 (off) and -1 (adaptive).
        path->setExponent(static_cast<uint8_t>(globalSampler_.getExponent() & 0xF));
        if (logged) {
            log_.logf(util::Log::LOG_DEBUG, "processSamplingInfo: ROOT %s: Set Exponent %u", path->toString().c_str(),
                      static_cast<uint32_t>(path->getExponent()));
        }
        return;
    }
    const Link* link = path->getIncomingLink();
    // A link id of -1 counts as no link at all.
    if (link == nullptr || link->getLinkId() == -1) return;
    // Tested ahead of the classic link mode, so the ignore flag is passed on in that mode too
    // while the exponent is not. processPathVector later throws an ignored sub-path away without a
    // message.
    if (link->isIgnored()) {
        path->setIgnored();
        if (logged) {
            log_.logf(util::Log::LOG_DEBUG, "processSamplingInfo: PATH %s: Set Ignore Flag, Parent: %s",
                      path->toString().c_str(), describeLink(*link).c_str());
        }
        return;
    }
    if (isClassicLinkMode()) return;
    // The caller's sampling travels on: this sub-path and its own outgoing links carry its exponent.
    path->setExponent(static_cast<uint8_t>(link->getSamplingExponent() & 0xF));
    if (logged) {
        log_.logf(util::Log::LOG_DEBUG, "processSamplingInfo: PATH %s: Set Exponent %u, Parent: %s",
                  path->toString().c_str(), static_cast<uint32_t>(path->getExponent()), describeLink(*link).c_str());
    }
}

// Joins finished sub-paths that share an aggregation key by moving their nodes into one of them,
// the anchor. The vector paths itself is neither reordered nor shortened: the emptied children
// stay in it for processPathVector to sort out. candidates is scratch space and is empty on
// return.
void Correlation::mergeSubPathAggregations(std::vector<SubPath*>& paths, std::vector<SubPath*>& candidates) {
    candidates.clear();
    for (SubPath* path : paths) {
        // A key of -1 marks a sub-path that takes no part in merging.
        if (path->getAggregationKey() != -1) candidates.push_back(path);
    }
    if (candidates.empty()) return;
    const bool debug = isDebug(CorrelationDebugLogFlags::ASYNC_SUB_PATH_AGGREGATION);
    if (debug) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "Merge %u SubPath Aggregation candidates",
                      static_cast<uint32_t>(candidates.size()));
    }
    // Packs both sort criteria into one number, the aggregation key in the upper half and the tag
    // below it. Key 5 with tag 7 becomes 0x0000000500000007. The key passes through uint32_t
    // first, since sign extension would spoil the upper half.
    auto order = [](const SubPath* path) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(path->getAggregationKey())) << 32) +
               static_cast<uint64_t>(static_cast<int64_t>(path->getKey().tagId));
    };
    std::sort(candidates.begin(), candidates.end(),
              [&order](const SubPath* left, const SubPath* right) { return order(left) < order(right); });
    SubPath* anchor = nullptr;
    for (SubPath* path : candidates) {
        const uint64_t key = static_cast<uint32_t>(path->getAggregationKey());
        // Works on neighbours, so it relies on the sort. The (key, tag) pairs (5,7), (9,1), (5,3)
        // are sorted to (5,3), (5,7), (9,1): tag 3 becomes the anchor for key 5 and receives the
        // nodes of tag 7, while tag 1 is an anchor without children.
        if (anchor == nullptr || anchor->getAggregationKey() != path->getAggregationKey()) {
            anchor = path;
            if (debug) KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "ANCHOR: KEY(0x%016" PRIx64 ") %s", key, path->toString().c_str());
        } else {
            if (debug) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, " CHILD: KEY(0x%016" PRIx64 ") %s, will be removed", key,
                              path->toString().c_str());
            }
            anchor->moveNodes(*this, *path);
        }
    }
    candidates.clear();
}

// Encodes one message into the shared buffer, copies it into a block of exactly the encoded size
// and hands that block to the visitor. The buffer is a member, so calls must not overlap;
// sendPaths ensures this with its lock.
void Correlation::sendMessage(SubPath& path, agent::communication::MessageAllocator& allocator,
                              SubPathMessageVisitor& visitor, NodeProcessingState& context) {
    encodeBuffer_->reserve(ENCODE_BUFFER_SIZE);
    encodeBuffer_->clear();
    agent::communication::SendContext sendContext(0, agent::communication::Target(3, 0), 2);
    // Read before process runs, so that the visitor gets the number the sub-path had when its
    // encoding began.
    const int32_t sequence = path.getSequenceNumber();
    // A false result means there is nothing to send. The method then returns normally, without a
    // block and without counting a failure.
    if (!path.process(*this, *encodeBuffer_, context, sendContext)) return;
    const size_t size = encodeBuffer_->size();
    std::uint8_t* block = static_cast<std::uint8_t*>(allocator.alloc(size));
    if (block == nullptr) {
        encodeBuffer_->clear();
        // Ends up in the handler of processPathVector, which counts the failure and decides
        // whether the sub-path is tried again.
        throw agent::communication::OutOfMessageBuffersException();
    }
    encodeBuffer_->copyReversed(block);
    encodeBuffer_->clear();
    // The switch acts after encoding, so the sub-path has been processed as for a real message.
    // The block has not reached the visitor yet and is given back here.
    if (startupConfig_.disablePathSending) {
        allocator.free(block);
        return;
    }
    visitor.visit(sendContext, SubPathMessageVisitor::Data{block, size, path.getKey().tagId, sequence});
    if (pathStatistics_ != nullptr && getSettings().logPathMessageStatistics) {
        pathStatistics_->recordMessage(path.getKey().serverId, context.finished);
    }
}

// Sends what is due and sorts every sub-path by its outcome. With a notProcessed vector the
// sub-paths are finished ones, and each ends up either in releasablePaths_ or in notProcessed. A
// null vector means active ones, which are not queued anywhere. Returns how many were thrown away.
uint32_t Correlation::processPathVector(std::vector<SubPath*>& paths, agent::communication::MessageAllocator& allocator,
                                        SubPathMessageVisitor& visitor, std::vector<SubPath*>* notProcessed) {
    uint32_t thrownAway = 0;
    uint32_t failures = 0;
    const CorrelationRuntimeConfig::Settings& settings = getSettings();
    for (SubPath* path : paths) {
        KESTROVA_ASSERT(path!=NULL);
        NodeProcessingState context;
        NodeProcessingState::init(context, *this, *path, false);
        // Active sub-paths were already chosen as due by collectUpdatingPaths, so readiness is
        // asked of finished ones alone.
        const bool send = notProcessed == nullptr || path->isReadyToSend();
        bool throwAway = false;
        if (settings.enableSubPathDropping && path->mayBeDropped()) {
            PathStatistics& record = statistics();
            const uint32_t dropped = incrementWord(record, PathStatistics::DROPPED);
            if (pathDroppingLimiter_.check(false) && log_.isEnabled(util::Log::LOG_INFO)) {
                log_.logf(util::Log::LOG_INFO, "PATH-DROPPING: %u of %u SubPath(s) have been dropped", dropped,
                          loadCounter(record.words[PathStatistics::STARTED]));
            }
            if (isDebug(CorrelationDebugLogFlags::PATH_LIMITATION_REACHED)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_INFO, "PATH-DROPPING: %s has been dropped", path->toString().c_str());
            }
            throwAway = true;
        } else if (path->isIgnored() || (path->getState() & SubPath::LAST_MESSAGE_SENT) != 0) {
            throwAway = true;
        } else if (settings.enableAsyncSubPathAggregation && path->isMerged()) {
            throwAway = true;
        }
        if (throwAway) {
            ++thrownAway;
            // Queued rather than released at once, because another user may still hold the
            // sub-path. sendPaths waits for its access word to become 0.
            if (notProcessed != nullptr) releasablePaths_.push_back(path);
            continue;
        }
        try {
            if (send) sendMessage(*path, allocator, visitor, context);
            if (notProcessed != nullptr) {
                // The state is read again because sendMessage may have sent the last message just
                // now. A sub-path that was not ready skips the sending and goes to notProcessed.
                if ((path->getState() & SubPath::LAST_MESSAGE_SENT) != 0) {
                    releasablePaths_.push_back(path);
                } else {
                    notProcessed->push_back(path);
                }
            }
        } catch (const std::exception& error) {
            // failures covers this call and goes to the visitor once at the end. notSentCount_
            // runs on across calls until the limiter permits a line: after seven silent failures,
            // a permitted eighth reports 8 and starts again from 0.
            ++failures;
            ++notSentCount_;
            const std::string reason =
                printableText(error.what(), std::char_traits<char>::length(error.what()), 1209);
            if (isDebug(CorrelationDebugLogFlags::WARNINGS_CORRELATION)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "Failed to send message for %s, %s",
                              path->toString().c_str(), reason.c_str());
            }
            if (notSendingLimiter_.check(false)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_WARNING,
                              "Not sending %lu path messages due to resource limitations. Last reason: %s",
                              static_cast<unsigned long>(notSentCount_), reason.c_str());
                notSentCount_ = 0;
            }
            if (notProcessed != nullptr) {
                // A last message that failed is given up; any other is tried again, so
                // that no sub-path is lost between the vectors.
                if (context.finished) {
                    releasablePaths_.push_back(path);
                } else {
                    notProcessed->push_back(path);
                }
            }
        }
    }
    if (failures != 0) visitor.onMessagesNotSent(failures);
    return thrownAway;
}

}  // namespace correlation
