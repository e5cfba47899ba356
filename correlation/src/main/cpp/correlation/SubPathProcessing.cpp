// Preparing and writing the messages of a sub-path.
#include <cinttypes>
#include <climits>
#include <exception>

#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "correlation/Correlation.h"
#include "correlation/CorrelationState.h"
#include "correlation/Link.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/DeletionTask.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/EncoderScratch.h"
#include "correlation/detail/NodeProcessingState.h"
#include "correlation/detail/NodeProcessor.h"
#include "correlation/detail/PathStatistics.h"
#include "correlation/detail/SubPathMetaDataMessageEncoder.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/HashableString.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace correlation {

namespace {

// Warnings about sub-paths whose exponent differs from the configured global one.
std::atomic<int32_t> exponentWarningsLeft{10};

// Vectors of node pointers above this size are given back instead of emptied.
constexpr size_t NODE_VECTOR_KEEP_BYTES = 32767;
// In isSendDue, a running sub-path is due again once its last message is more than 60 seconds old,
// even without new content.
constexpr int64_t SEND_INTERVAL_MICROS = 60000000;

}  // namespace

// A later call replaces the earlier text. Once process has set TAG_INFO_SENT, a text given here is
// not written as long as that mark stands.
void SubPath::setTagInfo(const std::string& text, uint16_t ccsid) { tagInfo_.reset(new TagInfo{text, ccsid}); }

// Takes a snapshot of the nodes under the list lock. A finished sub-path gives all its nodes. A
// running one gives its finished nodes and the chain of open ones, up to the first open node that
// is being aggregated or lies less deep than the open node before it. With open nodes at depths 1,
// 2, 2, 1 the walk stops at the last one, and nodes behind it wait for a later message.
void SubPath::collectNodes(Correlation& engine, std::vector<Node*>& nodes, NodeProcessingState& context) {
    // Clearing keeps the capacity, so a large vector is swapped away instead. With 8-byte pointers
    // a capacity of 4095 (32760 bytes) is kept and one of 4096 (32768 bytes) is given back.
    if (nodes.capacity() * sizeof(Node*) > NODE_VECTOR_KEEP_BYTES) {
        std::vector<Node*>().swap(nodes);
    } else {
        nodes.clear();
    }
    util::LockGuard guard(nodeListLock_);
    // Read once, before the return for an empty list: the later steps take the answer from the
    // context, so that one message cannot be final in one part and not in another.
    context.finished = isReadyToSend();
    if (nodeListHead_.getNext() == &nodeListHead_) return;
    context.currentNode = getCurrentNode();
    if (context.finished) {
        nodes.reserve(getNodeCount());
        for (Node* node = nodeListHead_.getNext(); node != &nodeListHead_; node = node->getNext()) {
            nodes.push_back(node);
            node->setCallMarks(Node::CALL_COMPLETE);
        }
        return;
    }
    uint32_t depth = 0;
    for (Node* node = nodeListHead_.getNext(); node != &nodeListHead_; node = node->getNext()) {
        if (node->isFinished()) {
            node->setCallMarks(Node::CALL_COMPLETE);
            nodes.push_back(node);
            continue;
        }
        node->clearCallMarks(Node::CALL_COMPLETE);
        if (engine.isAggregationInProgress(*node) || node->getDepth() < depth) break;
        nodes.push_back(node);
        depth = node->getDepth();
    }
}

// Does nothing while the sub-path is running or without a statistics record. A set mark raises its
// counter whatever the log level; the summary line must pass the limiter, while the line naming
// this sub-path needs the debug flag.
void SubPath::reportLimitsReached(Correlation& engine, EncoderScratch& scratch, uint32_t limit) {
    PathStatistics* record = engine.getState().getStatistics();
    if (isEnded() && record != nullptr) {
        util::Log* log = engine.getLog();
        const uint8_t marks = getLimitMarks();
        if ((marks & LIMIT_NODES_PER_PATH) != 0) {
            const uint32_t tooLong = incrementWord(*record, PathStatistics::TOO_LONG);
            if (scratch.nodePerPathLimiter.check(false) && log->isEnabled(util::Log::LOG_INFO)) {
                log->logf(util::Log::LOG_INFO,
                          "NODE-PER-PATH-LIMIT: %u of %u SubPath(s) have reached the node-per-path limit of %u nodes",
                          tooLong, loadCounter(record->words[PathStatistics::STARTED]), limit);
            }
            if (engine.isDebug(CorrelationDebugLogFlags::PATH_LIMITATION_REACHED) &&
                log->isEnabled(util::Log::LOG_INFO)) {
                log->logf(util::Log::LOG_INFO,
                          "NODE-PER-PATH-LIMIT: %s has reached the node-per-path limit of %u nodes", toString().c_str(),
                          limit);
            }
        }
        if ((marks & LIMIT_TRUNCATED) != 0) {
            const uint32_t truncated = incrementWord(*record, PathStatistics::TRUNCATED);
            if (scratch.truncationLimiter.check(false) && log->isEnabled(util::Log::LOG_WARNING)) {
                log->logf(util::Log::LOG_WARNING,
                          "PATH-TRUNCATION: %u of %u SubPath(s) have been truncated because of node pool exhaustion",
                          truncated, loadCounter(record->words[PathStatistics::STARTED]));
            }
            if (engine.isDebug(CorrelationDebugLogFlags::PATH_LIMITATION_REACHED) &&
                log->isEnabled(util::Log::LOG_WARNING)) {
                log->logf(util::Log::LOG_WARNING,
                          "PATH-TRUNCATION: %s was truncated because of node pool exhaustion, %u skipped nodes",
                          toString().c_str(), static_cast<uint32_t>(skippedNodeCount_));
            }
        }
    }
}

// Works in two passes. The first decides for each collected node whether it gets an index and
// whether it is done; the second encodes the nodes that have an index. A node marked done in the
// first pass is still encoded in this message, since just those done before it are set to null.
bool SubPath::handleMethodExitMissing(Correlation& engine, EncoderScratch& scratch, NodeProcessingState& context,
                                      protostream::protocols::messages::SubPathMessageEncoder& message,
                                      agent::communication::SendContext& sendContext) {
    std::vector<Node*>& nodes = scratch.nodes;
    const bool final = context.finished;
    const uint32_t limit = static_cast<uint32_t>(engine.getSettings().maxNodesPerPath);
    const bool timedOut = isTimedOut();
    // Cleared before the nodes are examined, so that content flagged during the pass stays flagged
    // for a later message.
    if (!final) newContent_.store(false, std::memory_order_seq_cst);
    size_t examined = 0;
    for (; examined < nodes.size(); ++examined) {
        Node* node = nodes[examined];
        const uint8_t stateMarks = node->getStateMarks();
        if ((stateMarks & Node::STATE_DONE) != 0) {
            // Written before; not again.
            nodes[examined] = nullptr;
            continue;
        }
        const bool complete = (node->getCallMarks() & Node::CALL_COMPLETE) != 0;
        const bool finished = node->isFinished();
        // In a running sub-path, a current node already marked complete ends the pass. It and the
        // nodes behind it are neither indexed nor encoded now, because examined stops in front of
        // it.
        if (!final && node == context.currentNode && complete) break;
        const uint8_t callMarks = node->getCallMarks();
        const bool excluded = (callMarks & Node::CALL_EXCLUDED) != 0;
        // An aggregation root without CALL_FINAL may still change. It can be written now, but is
        // not marked as done further down, so a later message takes it up again.
        const bool openRoot = (stateMarks & Node::STATE_AGGREGATION_ROOT) != 0 && (callMarks & Node::CALL_FINAL) == 0;
        const bool held = (!complete && engine.isAggregationInProgress(*node)) || openRoot;
        // A held node waits only if its content has changed and the sub-path is still running. An
        // unchanged one stays writable, and the final message no longer waits for any aggregation.
        bool writable = !(held && (stateMarks & Node::STATE_CONTENT_CHANGED) != 0 && !final);
        bool releasable = false;
        // A node whose exit is missing leaves the message when an attachment refuses that.
        if (writable && complete && !finished && !excluded && !node->allowsMissingExit(engine)) {
            node->setStateMarks(Node::STATE_DONE);
            writable = false;
        }
        // A limit of 0 means no limit, and a skipped count of -1 switches the check off. With a
        // limit of 3, the indexes 0, 1 and 2 are given out, then a finished node without an index
        // is skipped and counted. An open node still gets index 3, so the limit can be exceeded.
        const bool overLimit =
            limit != 0 && nextNodeIndex_.load(std::memory_order_relaxed) >= limit && skippedNodeCount_ != -1;
        if (overLimit && finished && node->getIndex() < 0) {
            setLimitMarks(LIMIT_NODES_PER_PATH);
            ++skippedNodeCount_;
            releasable = true;
        } else if (writable) {
            if (node->getIndex() < 0) {
                // An index is given once and kept for later messages, and follows list order
                // although encoding runs backwards. Load and store are separate steps, so only one
                // thread at a time may give out indexes.
                const uint32_t index = nextNodeIndex_.load(std::memory_order_relaxed);
                nextNodeIndex_.store(index + 1, std::memory_order_relaxed);
                node->setIndex(static_cast<int32_t>(index));
            }
            // Closed before it is encoded below. A time-out explains the missing exit, so the
            // error for it is not set in that case.
            if (timedOut && !finished) node->closeWithoutExit();
            // An open node of a running sub-path is not released: it is encoded again, under the
            // same index, until it is complete or the sub-path ends.
            if (complete || final) releasable = true;
            if (!finished && final && !timedOut) {
                setAgentError(ERROR_METHOD_EXIT_MISSING);
                if (engine.mayWarn()) {
                    engine.getLog()->logf(util::Log::LOG_WARNING,
                                          "MethodExitMissing: %s finished, but node misses duration: %s",
                                          node->toString(engine).c_str(), toString().c_str());
                }
            }
        }
        // Comes after the decisions above because it overrides them, even for the final message.
        if (openRoot) releasable = false;
        if (releasable) node->setStateMarks(Node::STATE_DONE);
    }

    // Has to follow the loop, which sets the node limit mark and counts the skipped nodes.
    reportLimitsReached(engine, scratch, limit);
    const bool processingDebug = engine.isDebug(CorrelationDebugLogFlags::PATH_PROCESSING);
    // Last to first: the nodes read in list order.
    for (size_t i = examined; i-- > 0;) {
        Node* node = nodes[i];
        if (node == nullptr || node->getIndex() < 0) continue;
        if (node->encode(engine, *this, message, sendContext, scratch) && processingDebug && node->hasInvalidTimes()) {
            KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "Possibly Invalid NodeTimes : %s %s %s",
                          node->timesToString().c_str(), node->toString(engine).c_str(), toString().c_str());
        }
    }
    if (processingDebug) {
        for (size_t i = 0; i < examined; ++i) {
            Node* node = nodes[i];
            if (node == nullptr || node->getIndex() < 0) continue;
            KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "%s IDX(%d) %s", toString().c_str(), node->getIndex(),
                          node->toString(engine).c_str());
        }
    }
    // Must be set before process writes the agent error, which it does for a finished sub-path
    // after this method returns.
    if (timedOut) setAgentError(ERROR_TIMED_OUT);
    return true;
}

// Writes one message: collect the nodes, let the node processor decide, encode nodes and meta
// data, then advance the sequence number. A refusal by the node processor returns false with no
// message begun here. An exception is logged and passed on; indexes and done marks set by then
// stay.
bool SubPath::process(Correlation& engine, protostream::ProtobufOutputStream& stream, NodeProcessingState& context,
                      EncoderScratch& scratch, agent::communication::SendContext& sendContext) {
    std::vector<Node*>& nodes = scratch.nodes;
    collectNodes(engine, nodes, context);
    if (!engine.getNodeProcessor().process(engine, *this, nodes, context)) return false;
    util::Log* log = engine.getLog();
    std::string* debugText = nullptr;
    if (engine.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
        debugText = scratch.openDebugText();
        if (log->isEnabled(util::Log::LOG_DEBUG)) log->logf(util::Log::LOG_DEBUG, "BEGIN %s", toString().c_str());
    }
    try {
        // Filled in before the nodes are encoded, since encode gets the same send context.
        sendContext.subAgentId = key_.agentId;
        sendContext.target = agent::communication::Target::Server(key_.serverId);
        protostream::protocols::messages::SubPathMessageEncoder message(stream);
        message.writeTagId(key_.tagId)
            .writeSequence(nextSequenceNumber_)
            .writeAgentId(static_cast<uint32_t>(key_.agentId));
        if (pathInfo_ != -1) message.writePathInfo(pathInfo_);
        handleMethodExitMissing(engine, scratch, context, message, sendContext);
        if (context.finished) {
            if (getAgentError() != 0) message.writeAgentError(static_cast<int32_t>(getAgentError()));
            // State changes in this block are made while the message is still being written, so a
            // later exception does not take them back.
            setState(LAST_MESSAGE_SENT);
            message.writeLastMessage(true);
        } else {
            message.writeLastMessage(false);
        }
        protostream::protocols::messages::SubPathMetaDataMessageEncoder metaData = message.startMetaData();
        if (incomingLink_) {
            SubPathMetaDataMessageEncoder linkContext{engine, *this, metaData};
            incomingLink_->fillProtostream(linkContext);
            incomingLink_->addTo(INCOMING_CUSTOM_TAG, sendContext);
        }
        // The mark is set even when there is nothing to write, so later messages skip this step.
        // An empty text still goes out if its ccsid is not 0.
        if ((getState() & TAG_INFO_SENT) == 0) {
            if (tagInfo_ && (tagInfo_->ccsid != 0 || !tagInfo_->text.empty())) {
                protostream::protocols::dispatching::StringEncoder tagInfo = metaData.startTagInfo();
                tagInfo.writeValue(tagInfo_->text.data(), tagInfo_->text.size()).writeCcsid(tagInfo_->ccsid);
                tagInfo.finish();
                tagInfo_.reset();
            }
            setState(TAG_INFO_SENT);
        }
        metaData.writeStartTime(startTime_).writeSensorId(sensorId_);
        const uint32_t exponent = getExponent();
        const int32_t globalExponent = engine.getSettings().subPathSamplingExponent;
        // A configured exponent of 0 or less turns the comparison off. The counter is shared by
        // all sub-paths, so the warnings stop for all of them once it is used up.
        if (globalExponent > 0 && exponent != static_cast<uint32_t>(globalExponent) &&
            exponentWarningsLeft.load(std::memory_order_relaxed) > 0) {
            KESTROVA_LOGF(
                log, util::Log::LOG_WARNING,
                "Global Sampling: Path with exponent %u detected which differs from configured exponent %u : %s",
                exponent, static_cast<uint32_t>(globalExponent), toString().c_str());
            exponentWarningsLeft.fetch_sub(1, std::memory_order_relaxed);
        }
        // The exponent is a power of two: 3 gives a multiplicity of 8. With 0 the field is left
        // out. The value stays positive only for exponents below 31.
        if (exponent != 0) metaData.writeMultiplicity(static_cast<int32_t>(1u << exponent));
        if (skippedNodeCount_ != 0) {
            // A count below -1 is reported as INT32_MAX and put back to INT32_MIN, so that further
            // skipped nodes leave it negative and later messages report the maximum again. A count
            // of -1 is written as it is.
            if (skippedNodeCount_ < -1) {
                metaData.writeSkippedNodeCount(INT32_MAX);
                skippedNodeCount_ = INT32_MIN;
            } else {
                metaData.writeSkippedNodeCount(skippedNodeCount_);
            }
        }
        if (context.finished) metaData.writeDuration(nanosToMicros(duration_));
        if ((getState() & THREAD_INFO_SENT) == 0) {
            if (threadId_ != 0) metaData.writeThreadId(threadId_);
            if (threadNameReference_ != 0)
                metaData.writeThreadName(util::HashableString(std::string(), 0, threadNameReference_));
            setState(THREAD_INFO_SENT);
        }
        // The nested meta data has to be finished before the message around it.
        metaData.finish();
        message.finish();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "SubPath::process Exception: %s %s", toString().c_str(),
                      printableText(error.what(), std::char_traits<char>::length(error.what()), 1209).c_str());
        scratch.closeDebugText();
        throw;
    }
    // Reached only after the message was finished. After an exception the number is unchanged, so
    // the next message of this sub-path uses it again.
    setState(MESSAGE_SENT);
    ++nextSequenceNumber_;
    if (debugText != nullptr) {
        if (log->isEnabled(util::Log::LOG_DEBUG)) {
            log->logf(util::Log::LOG_DEBUG, "END   %s nextIdx(%d) %s", toString().c_str(),
                      static_cast<int>(nextNodeIndex_.load(std::memory_order_relaxed)), debugText->c_str());
        }
        scratch.closeDebugText();
    }
    // Restarts the 60 second interval of isSendDue. The deletion task comes last: nothing here
    // touches the nodes after it has run.
    startWallMicros_ = wallClockMicros();
    static_cast<void>(engine.getDeletionTask().run(engine, this, nodes, context));
    return true;
}

// Asking has a side effect: two of the ways to a true answer clear CONTENT_CHANGED, so a caller
// that ignores the answer can lose the reason for sending.
bool SubPath::isSendDue(MilliSeconds now) {
    if (isEnded()) return true;
    Node* current = getCurrentNode();
    const NanoSeconds currentStart = current == nullptr ? -1 : current->getEntryTime();
    if (hasNewContent() && currentStart > 0) {
        clearState(CONTENT_CHANGED);
        return true;
    }
    // Changed content alone is due only when no access is held and the current node started more
    // than 100 ms ago.
    if (getAccessWord() == 0 && (getState() & CONTENT_CHANGED) != 0) {
        // Rounds to the nearest millisecond: 1499 microseconds give 1, 1500 give 2. With a start
        // time of 10000 and a node start of 2 ms, the sub-path is due from 10103 on. Without a
        // current node, -1 is added instead.
        const MilliSeconds startMillis = currentStart == -1 ? -1 : (nanosToMicros(currentStart) + 500) / 1000;
        if (startTime_ + startMillis + 100 < now) {
            clearState(CONTENT_CHANGED);
            return true;
        }
    }
    return wallClockMicros() - startWallMicros_ > SEND_INTERVAL_MICROS;
}

// Only an ended sub-path with a known duration and no message sent can be dropped. Without nodes
// it always can; otherwise it must hold a single node that is no link and has no attachments, and
// last at most 1000000 ns, which is 1 ms.
bool SubPath::mayBeDropped() {
    if (!isEnded() || duration_ == -1 || (getState() & MESSAGE_SENT) != 0) return false;
    const uint32_t count = getNodeCount();
    if (count == 0) return true;
    if (firstMethodCategory_ != 5 && sensorId_ != 51 && sensorId_ != 3) return false;
    if (duration_ > 1000000 || count > 1) return false;
    Node* first;
    {
        // The count was read without this lock, so the list is checked again; if it is empty,
        // there is no first node to look at.
        util::LockGuard guard(nodeListLock_);
        first = nodeListHead_.getNext();
        if (first == &nodeListHead_) return true;
    }
    if (first->getType() == Node::LinkNode) return false;
    return first->getAttachmentCount() == 0;
}

// Appends the whole node list of the other sub-path to this one by relinking its ends, without
// copying nodes. The two list locks are taken one after the other, never together, so two
// sub-paths need no lock order. An empty other list changes nothing.
void SubPath::moveNodes(Correlation& engine, SubPath& other) {
    const bool debug = engine.isDebug(CorrelationDebugLogFlags::ASYNC_SUB_PATH_AGGREGATION);
    uint32_t moved = 0;
    // Both sub-paths have ended and only the sending thread touches them; the
    // other's list is emptied before this one's grows.
    Node* first;
    Node* last;
    {
        util::LockGuard guard(other.nodeListLock_);
        first = other.nodeListHead_.getNext();
        last = other.nodeListHead_.getPrevious();
        if (first == &other.nodeListHead_) return;
        other.nodeListHead_.setNext(&other.nodeListHead_);
        other.nodeListHead_.setPrevious(&other.nodeListHead_);
        other.currentNode_.store(nullptr, std::memory_order_release);
        other.nodeCount_.store(0, std::memory_order_seq_cst);
    }
    // The end is found by comparing with last, because its next pointer still leads to the list
    // head of the other sub-path.
    for (Node* node = first;; node = node->getNext()) {
        ++moved;
        if (debug)
            KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "   Moved Node %s", node->toString(engine).c_str());
        if (node == last) break;
    }
    util::LockGuard guard(nodeListLock_);
    // In an empty list the tail is the head itself, so the same four links work there too. A, B
    // followed by C, D becomes A, B, C, D, and the count rises by 2.
    Node* tail = nodeListHead_.getPrevious();
    tail->setNext(first);
    first->setPrevious(tail);
    last->setNext(&nodeListHead_);
    nodeListHead_.setPrevious(last);
    nodeCount_.fetch_add(moved, std::memory_order_acq_rel);
}

}  // namespace correlation
