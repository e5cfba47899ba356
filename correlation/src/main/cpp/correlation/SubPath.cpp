/*
 * Records one traced sub-path: its nodes, attachments, links, sampling decision and end state.
 * After start(), nodes are appended to a ring list, and method nodes also form a call stack
 * through their parent pointers, with currentNode_ as its top. Attachments that arrive before
 * their node wait in nextNode_ and move to the next node that is not a link node, or to the call
 * that exits first. Separate locks guard the node list, the waiting attachments, the attachment
 * table with its release list, and the pending links. After the end, the content has to be
 * released before recycle() prepares the object for its next use.
 */
#include "correlation/SubPath.h"

#include <cinttypes>
#include <cstdio>

#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Link.h"
#include "correlation/aggregation/AggregationRuleContainer.h"
#include "correlation/aggregation/Aggregator.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/PathAnalyzer.h"
#include "correlation/detail/TimeoutHandler.h"
#include "correlation/detail/WarningLimiter.h"
#include "correlation/linking/OrdwinLink.h"
#include "correlation/linking/TraceContextLink.h"
#include "correlation/linking/VemorLink.h"
#include "correlation/linking/VemorV3Link.h"
#include "correlation/linking/VemorV4Link.h"
#include "util/FormatDuration.h"
#include "util/FormatString.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

// Per-path time-out lines logged at info while the debug flag is off.
std::atomic<int32_t> timeoutLinesLeft{10};

}  // namespace

SubPath::SubPath() : attachments_(ATTACHMENT_GROWTH_CAPACITY) {
    for (uint32_t i = 0; i < Node::MAXIMUM_ATTACHMENTS; ++i) {
        nextNode_.ids[i] = 0;
        nextNode_.attachments[i] = nullptr;
    }
    resetFields();
}

// Only forgets what the containers hold: attachments in releaseList_ are dropped without being
// released, and nodes still in the ring are cut loose. Therefore releaseNodes() or
// releaseForReuse() has to run first.
void SubPath::recycle() {
    incomingLink_.reset();
    attachments_.reset(ATTACHMENT_GROWTH_CAPACITY);
    releaseList_.clear();
    pendingLinks_.clear();
    externalData_.clear();
    tagInfo_.reset();
    resetFields();
}

// Puts the fields back to their unused values, for the constructor and recycle() alike. The
// relaxed stores rely on no other thread reaching the sub-path at this time. Where -1 is used it
// stands for not yet known, which leaves 0 free as a real duration, category or CPU time.
void SubPath::resetFields() {
    activeNext_ = nullptr;
    activePrevious_ = nullptr;
    handle_.store(0, std::memory_order_relaxed);
    pathInfo_ = -1;
    sensorId_ = -1;
    threadId_ = 0;
    threadNameReference_ = 0;
    key_ = Key{-1, -1, -1, -1, -1};
    accessWord_.store(0, std::memory_order_relaxed);
    lastOperation_.store("unused", std::memory_order_relaxed);
    readyToSend_.store(false, std::memory_order_relaxed);
    newContent_.store(false, std::memory_order_relaxed);
    linkCounter_.store(0, std::memory_order_relaxed);
    refusedEnterCount_ = 0;
    skippedNodeCount_ = 0;
    // An empty list is the head linked to itself, so appending and unlinking need no special case
    // for the first or last node.
    nodeListHead_.setNext(&nodeListHead_);
    nodeListHead_.setPrevious(&nodeListHead_);
    currentNode_.store(nullptr, std::memory_order_relaxed);
    nodeCount_.store(0, std::memory_order_relaxed);
    // Entries past the count are never read: cleared once, in the constructor.
    nextNode_.added = 0;
    nextNode_.count = 0;
    hasNextNodeAttachments_.store(false, std::memory_order_relaxed);
    customServiceReference_ = 0;
    firstMethodCategory_ = -1;
    sampling_.store(0, std::memory_order_relaxed);
    state_.store(0, std::memory_order_relaxed);
    limitMarks_.store(0, std::memory_order_relaxed);
    aggregationMode_ = 0;
    nextNodeIndex_.store(0, std::memory_order_relaxed);
    nextSequenceNumber_ = 0;
    startTime_ = 0;
    duration_ = -1;
    startTicks_ = 0;
    lastEventTicks_ = 0;
    firstNodeCpuTime_ = -1;
    lastActivity_.store(0, std::memory_order_relaxed);
    startWallMicros_ = 0;
    aggregationKey_ = -1;
    aggregator_.reset();
    currentNodeStartMicros_.store(-1, std::memory_order_relaxed);
}

SubPath::~SubPath() = default;

// Creates the aggregator on the first request made while node aggregation is on; until then the
// result is null. The limit is clamped before it is narrowed to 16 bits: -5 becomes 0 and 70000
// becomes 65535, where a bare cast would turn 70000 into 4464.
Aggregator* SubPath::getAggregator(Correlation& engine) {
    if (!aggregator_ && engine.isNodeAggregationOn()) {
        const int32_t limit = engine.getSettings().maximumAggregationsPerNodeSequence;
        aggregator_.reset(new Aggregator(static_cast<uint16_t>(limit < 0 ? 0 : limit > 65535 ? 65535 : limit), 0));
        // The mode is handed over at creation only; setThreadInfo() does not pass a later change
        // on to an existing aggregator.
        aggregator_->setFlags(aggregationMode_);
    }
    return aggregator_.get();
}

// Begins recording. The key must be set already, and the sub-path must not have been started. The
// result tells whether this is a root, which holds without an incoming link and with a foreign
// one. Takes ownership of incomingLink, which may be null.
bool SubPath::start(Correlation& engine, Link* incomingLink, Ticks startTicks, MilliSeconds startTime, SensorId sensor,
                    bool sensorSampled) {
    // Owned from the first statement on, so the link is freed even if the state check below
    // throws.
    std::unique_ptr<Link> link(incomingLink);
    KESTROVA_REQUIRE_STATE_TEXT(!isStarted(), "! isStarted()");
    const Key& properties = key_;
    KESTROVA_ASSERT_TEXT(properties.tagId >= 0, "properties.tagId >= 0");
    // Gives each tag its own start for the table's sequence: tagId 0 starts at 65536, tagId 5 at
    // 393216. The product is taken modulo 2^32, so starts repeat for tags that are 65536 apart.
    attachments_.setSequence(static_cast<uint32_t>(key_.tagId + 1) * 65536u);
    startTicks_ = startTicks;
    startTime_ = startTime;
    sensorId_ = sensor;
    lastActivity_.store(getCoarseClock(), std::memory_order_relaxed);
    // Only compared against the 60 s send interval: the coarse clock does.
    startWallMicros_ = coarseWallClockMicros();
    incomingLink_ = std::move(link);
    // 15 sets all four mode bits; setThreadInfo() can replace them later.
    aggregationMode_ = engine.isNodeAggregationOn() ? 15 : 0;
    uint32_t bits = STARTED;
    if (sensorSampled) bits |= SENSOR_SAMPLED;
    bool root = true;
    if (incomingLink_) {
        root = incomingLink_->isForeign();
        if (incomingLink_->getAgentId() == engine.getDefaultAgentId()) bits |= LINK_FROM_THIS_AGENT;
    }
    if (root) bits |= ROOT;
    // Not shared yet: no locked instruction needed.
    state_.store(state_.load(std::memory_order_relaxed) | bits, std::memory_order_relaxed);
    return root;
}

// Tells whether the top of the call stack still lacks its exit. A method node also counts as open
// while its duration is -1, even when it is marked as exited; other types go by the exit mark
// alone. The const_cast is used for reading only.
bool SubPath::hasOpenCurrentNode() const {
    SubPath& self = const_cast<SubPath&>(*this);
    Node* current = self.getCurrentNode();
    if (current == nullptr) return false;
    if (current->getType() == Node::Method) return !current->isExited() || current->getDuration() == -1;
    return !current->isExited();
}

// Closes a running sub-path with the given duration. A call that is still open becomes an agent
// error, and a warning if the engine may warn; ignored and timed-out paths skip this check.
bool SubPath::end(Correlation& engine, NanoSeconds duration, bool noSkipCount) {
    KESTROVA_ASSERT_TEXT(isStarted(), "isStarted()");
    KESTROVA_ASSERT_TEXT(!isEnded(), "!isEnded()");
    if (!isIgnored() && !isTimedOut() && hasOpenCurrentNode()) {
        setAgentError(ERROR_METHOD_EXIT_MISSING);
        if (engine.mayWarn()) {
            engine.getLog()->logf(
                util::Log::LOG_WARNING,
                "%s inconsistency (MethodExitMissing): Path ended, but current method node misses exit call %s",
                toString().c_str(), getCurrentNode()->toString(engine).c_str());
        }
    }
    // Set after the warning, because toString() prints FINISHED as soon as the duration is not -1,
    // and before ENDED, so that the duration is filled in when the state says the path is over.
    duration_ = duration;
    // -1 makes checkNodeLimits() refuse without counting. A path that has already skipped nodes
    // keeps its real count.
    if (noSkipCount && skippedNodeCount_ == 0) skippedNodeCount_ = -1;
    setState(ENDED);
    return true;
}

// Ends a path that has run too long. Nothing here tests the time: the caller must have decided
// that already. One line describes this path, at debug level or, for a small number of paths, at
// info; a summary with the current settings follows when the engine's report limiter lets it
// through.
bool SubPath::checkTimeouts(Correlation& engine, ITimeProvider& timeProvider) {
    // Set first, so that checkNodeLimits() already refuses new nodes while the line is written and
    // the duration worked out.
    setState(TIMED_OUT);
    const char* kind = isLongRunning() ? "LONG" : "SHORT";
    util::Log* log = engine.getLog();
    if (engine.isDebug(CorrelationDebugLogFlags::PATH_LIMITATION_REACHED)) {
        KESTROVA_LOGF(log, util::Log::LOG_DEBUG, "TIMED OUT (%s) %s", kind, toString().c_str());
    } else if (timeoutLinesLeft.load(std::memory_order_relaxed) > 0) {
        timeoutLinesLeft.fetch_sub(1, std::memory_order_relaxed);
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "TIMED OUT (%s) %s", kind, toString().c_str());
    }
    NanoSeconds duration = timeProvider.ticksToNanos(timeProvider.now() - startTicks_);
    // A negative difference becomes 0. Stored as it is, a value of -1 would read as a path that
    // has not finished.
    duration_ = duration < 0 ? 0 : duration;
    setState(ENDED);
    // The limiter belongs to the engine and serves all its sub-paths; the lock keeps its check and
    // the occurrence note of one report together.
    util::LockGuard guard(engine.getTimeoutReportLock());
    // The limiter is asked before the log level, so it learns of the time-out even when info lines
    // are off.
    if (engine.getTimeoutReportLimiter().check(false) && log->isEnabled(util::Log::LOG_INFO)) {
        const CorrelationRuntimeConfig::Settings& settings = engine.getSettings();
        log->logf(util::Log::LOG_INFO,
                  "TIMED OUT path(s) %s : currentLong(%u), maxLongRunningPaths(%u), longRunningPathTimeoutMs(%s), "
                  "pathTimeoutMs(%s)",
                  engine.getTimeoutReportLimiter().getOccurrenceNote().c_str(),
                  engine.getTimeoutHandler().getCurrentLong(), static_cast<uint32_t>(settings.maxLongRunningPaths),
                  util::formatDuration(static_cast<int64_t>(settings.longRunningPathTimeoutMs)).c_str(),
                  util::formatDuration(static_cast<int64_t>(settings.pathTimeoutMs)).c_str());
    }
    return true;
}

// Sets the mark, counts the skipped node and returns false, so that checkNodeLimits() can pass the
// result straight on.
bool SubPath::refuseNode(uint8_t limitMark) {
    setLimitMarks(limitMark);
    ++skippedNodeCount_;
    return false;
}

// Decides whether one more node may be added. The first refusal by a limit raises
// skippedNodeCount_ from 0 to 1, and while the count stays above 0 further calls are refused by it
// alone. Log lines and limit marks therefore come from the first refusal, not from each skipped
// node.
bool SubPath::checkNodeLimits(Correlation& engine) {
    if ((getState() & (ENDED | TIMED_OUT)) != 0) return false;
    const int32_t skipped = skippedNodeCount_;
    if (skipped == -1) return false;
    if (skipped >= 1) {
        ++skippedNodeCount_;
        return false;
    }
    if ((getState() & NO_FURTHER_NODES) != 0) return refuseNode(LIMIT_TRUNCATED);
    if (engine.isNodePoolExhausted()) {
        if (engine.mayWarn()) {
            engine.getLog()->logf(util::Log::LOG_WARNING, "Node not added, node pool exhausted: %s",
                                  toString().c_str());
        }
        return refuseNode(LIMIT_TRUNCATED);
    }
    const int32_t limit = engine.getSettings().maxNodesPerPath;
    // 0 switches this limit off. Otherwise it applies to the indexes handed out as well as to the
    // nodes now in the list: with a limit of 100, index 100 is refused, and so is a node when the
    // list holds 100. The two can differ because unlinkNode() lowers the node count but not the
    // index.
    if (limit != 0) {
        const uint32_t unsignedLimit = static_cast<uint32_t>(limit);
        if (nextNodeIndex_.load(std::memory_order_relaxed) >= unsignedLimit) {
            if (engine.getWarningLimiter().check(engine.isDebug(CorrelationDebugLogFlags::WARNINGS_CORRELATION),
                                                 engine.getLog())) {
                KESTROVA_LOGF(engine.getLog(), util::Log::LOG_INFO, "Node not added, pathNodeLimit %u reached: %s",
                              unsignedLimit, toString().c_str());
            }
            return refuseNode(LIMIT_NODES_PER_PATH);
        }
        if (getNodeCount() >= unsignedLimit) {
            if (engine.getWarningLimiter().check(engine.isDebug(CorrelationDebugLogFlags::WARNINGS_CORRELATION),
                                                 engine.getLog())) {
                KESTROVA_LOGF(engine.getLog(), util::Log::LOG_INFO, "Node not added, nodeListSize %u reached: %s",
                              unsignedLimit, toString().c_str());
            }
            return refuseNode(LIMIT_NODES_PER_PATH);
        }
    }
    Node* current = getCurrentNode();
    // The depth the new node would get, 0 without a parent. With a stack limit of 3, a parent at
    // depth 1 allows a node at depth 2, while a parent at depth 2 would lead to 3 and is refused.
    const uint32_t depth = current == nullptr ? 0 : current->getDepth() + 1u;
    const uint32_t stackLimit = engine.getStartupConfig().nodeCallStackLimit;
    if (depth < stackLimit) return true;
    if (engine.mayWarn()) {
        engine.getLog()->logf(util::Log::LOG_WARNING, "Node not added, subPathNodeCallstackLimit %u reached: %s",
                              stackLimit, toString().c_str());
    }
    ++skippedNodeCount_;
    return false;
}

// Links the node in just before the head, which is the end of the ring, and makes the current node
// its parent. The caller must hold nodeListLock_ and must not have made the node current yet, or
// it would become its own parent.
void SubPath::appendNode(Node& node) {
    Node* parent = currentNode_.load(std::memory_order_relaxed);
    node.setParent(parent);
    node.setDepth(parent == nullptr ? 0 : static_cast<uint16_t>(parent->getDepth() + 1));
    Node* last = nodeListHead_.getPrevious();
    node.setPrevious(last);
    node.setNext(&nodeListHead_);
    last->setNext(&node);
    nodeListHead_.setPrevious(&node);
}

// The common part of adding method and other nodes: hands over waiting attachments, links the node
// in, makes a method node the top of the stack and brings marks and count up to date. The two
// locks are taken one after the other, not nested.
void SubPath::addNodeInternal(Correlation& engine, Node& node, SerialNo serialNo) {
    KESTROVA_REQUIRE_STATE_TEXT(isStarted(), "isStarted()");
    KESTROVA_REQUIRE_STATE_TEXT(!isEnded(), "!isEnded()");
    node.setSerialNo(serialNo);
    const Node::Type type = node.getType();
    // Link nodes leave the waiting attachments to a later node. The flag merely saves taking the
    // lock when nothing waits; whether there is something to move is decided by nextNode_.added
    // under the lock.
    if (type != Node::LinkNode && hasNextNodeAttachments_.load(std::memory_order_acquire)) {
        util::LockGuard guard(nextNodeLock_);
        // Done before the node enters the list, so the attachment count tested further down is the
        // one after the move.
        if (nextNode_.added != 0) node.moveAttachments(engine, *this, nextNode_, false);
        hasNextNodeAttachments_.store(false, std::memory_order_release);
    }
    {
        util::LockGuard guard(nodeListLock_);
        // Has to be read before appendNode(), after which the list is not empty in any case.
        const bool hadNodes = nodeListHead_.getNext() != &nodeListHead_;
        if ((node.getStateMarks() & Node::STATE_AGGREGATION_RELEVANT) == 0 &&
            engine.getAggregationRules().isAggregatedCategory(node.getMethodCategory(), false)) {
            node.setStateMarks(Node::STATE_AGGREGATION_RELEVANT);
        }
        appendNode(node);
        if (type == Node::Method) {
            if ((getState() & LINK_FROM_THIS_AGENT) != 0 && engine.getSettings().enableAsyncSubPathAggregation) {
                // The path becomes a candidate when its very first node is a method node with flag
                // value 2 and no attachments. getCurrentNode() still returns the previous top
                // here, because currentNode_ changes further down. A second method node finds
                // hadNodes true and withdraws the mark.
                if (getCurrentNode() == nullptr && (node.getMethodFlags() & 2) != 0 && node.getAttachmentCount() == 0 &&
                    !hadNodes) {
                    setState(ASYNC_AGGREGATION_CANDIDATE);
                    if (engine.isDebug(CorrelationDebugLogFlags::ASYNC_SUB_PATH_AGGREGATION)) {
                        KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "* Detected AsyncAggregatable %s, Node %s",
                                      toString().c_str(), node.toString(engine).c_str());
                    }
                } else if (hadNodes && (getState() & ASYNC_AGGREGATION_CANDIDATE) != 0) {
                    clearState(ASYNC_AGGREGATION_CANDIDATE);
                    if (engine.isDebug(CorrelationDebugLogFlags::ASYNC_SUB_PATH_AGGREGATION)) {
                        KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG,
                                      "* Reset to Non-AsyncAggregatable %s, Node %s", toString().c_str(),
                                      node.toString(engine).c_str());
                    }
                }
            }
            // Stored with release order after parent, depth and list links are set, so a thread
            // that loads the new top with acquire order sees them complete.
            currentNode_.store(&node, std::memory_order_release);
        }
        noteNodeMarks(node);
        if (firstNodeCpuTime_ == -1) firstNodeCpuTime_ = node.getEntryCpuTime();
        nodeCount_.fetch_add(1, std::memory_order_acq_rel);
    }
}

// Carries the aggregation and database marks of a node over to the whole sub-path. It has to run
// again after attachments were added to a node, since they can change its marks; popNode() and
// getOrCreateNodeAttachment() do so.
void SubPath::noteNodeMarks(const Node& node) {
    const uint8_t marks = node.getStateMarks();
    if ((marks & Node::STATE_AGGREGATION_RELEVANT) != 0) setLimitMarks(LIMIT_AGGREGATION_RELEVANT);
    if ((marks & Node::STATE_DATABASE) != 0) setLimitMarks(LIMIT_DATABASE);
}

// Adds a call below the current one and makes it the new top. The enclosing node is marked before
// the new one goes in, because afterwards getCurrentNode() would return the new node itself.
void SubPath::addMethodNode(Correlation& engine, Node& node) {
    Node* current = getCurrentNode();
    if (current != nullptr) {
        current->setCallMarks(Node::CALL_EXCLUDED);
        current->setStateMarks(Node::STATE_CONTENT_CHANGED);
    }
    if (customServiceReference_ != 0) {
        node.setStateMarks(Node::STATE_HAS_ATTACHMENTS | Node::STATE_AGGREGATION_RELEVANT | Node::STATE_CUSTOM_SERVICE);
        node.setCustomServiceReference(customServiceReference_);
        // Used up by this node, so the next one gets no custom service unless the reference is set
        // again. analyzeData() reads the same field and sees it only if it runs before this.
        customServiceReference_ = 0;
    }
    if (firstMethodCategory_ == -1) firstMethodCategory_ = node.getMethodCategory();
    addNodeInternal(engine, node, node.getSerialNo());
    setState(CONTENT_CHANGED);
}

// Adds a node that does not become the top of the stack. The related node in other may be null; if
// given, it is marked as changed. It is also excluded: for a link node, when its category is not
// an aggregated one, and for other types, when it lies less deep than the new node.
void SubPath::addNonMethodNode(Correlation& engine, Node& node, SerialNo serialNo, Node* other) {
    const Node::Type type = node.getType();
    KESTROVA_ASSERT_TEXT(type != Node::Method, "type!=Node::Method");
    if (other != nullptr) {
        other->setStateMarks(Node::STATE_CONTENT_CHANGED);
        const bool excluded = type == Node::LinkNode
                                  ? !engine.getAggregationRules().isAggregatedCategory(other->getMethodCategory(), true)
                                  : other->getDepth() < node.getDepth();
        if (excluded) other->setCallMarks(Node::CALL_EXCLUDED);
    }
    addNodeInternal(engine, node, serialNo);
    setState(CONTENT_CHANGED);
    markNewContent();
}

// Takes the top node off the call stack and returns it; the node stays in the node list. parent is
// written only when there was a node to pop. A serial number that differs from the one on top is
// logged at most and does not stop the pop.
Node* SubPath::popNode(Correlation& engine, Node*& parent, SerialNo serialNo, bool leftByException) {
    Node* current = getCurrentNode();
    if (current == nullptr) return nullptr;
    if (serialNo != current->getSerialNo() && engine.mayWarn()) {
        engine.getLog()->logf(util::Log::LOG_WARNING,
                              "methodExit: %s is called with SerialNo %d, but top of stack had SerialNo %d",
                              toString().c_str(), static_cast<int>(serialNo), static_cast<int>(current->getSerialNo()));
    }
    parent = current->getParent();
    if (leftByException) current->setCallMarks(Node::CALL_EXCEPTION);
    // Attachments still waiting when a call exits go to this call and not to the next node. Its
    // marks are noted again because the move can change them.
    if (hasNextNodeAttachments_.load(std::memory_order_acquire)) {
        util::LockGuard guard(nextNodeLock_);
        if (nextNode_.added != 0) {
            current->moveAttachments(engine, *this, nextNode_, true);
            noteNodeMarks(*current);
        }
        hasNextNodeAttachments_.store(false, std::memory_order_release);
    }
    {
        // Under the list lock, so that getCurrentNodeAttachment() can read the top and add its use
        // without the node being popped in between.
        util::LockGuard guard(nodeListLock_);
        currentNode_.store(parent, std::memory_order_release);
    }
    markNewContent();
    return current;
}

// Takes a node out of the ring wherever it stands. Null links mean that it is out already, and
// then the node count must not fall a second time. If the node was the top of the stack, its
// parent takes over.
void SubPath::unlinkNode(Node& node) {
    util::LockGuard guard(nodeListLock_);
    Node* previous = node.getPrevious();
    Node* next = node.getNext();
    if (previous == nullptr || next == nullptr) return;
    previous->setNext(next);
    next->setPrevious(previous);
    node.setNext(nullptr);
    node.setPrevious(nullptr);
    if (getCurrentNode() == &node) currentNode_.store(node.getParent(), std::memory_order_release);
    nodeCount_.fetch_sub(1, std::memory_order_acq_rel);
}

// Keeps an attachment for a node that does not exist yet. With replace set, an entry of the same
// id is overwritten; otherwise a new entry is appended. On false nothing was stored, because the
// attachment was null or the places are full, and the caller still has to deal with it.
bool SubPath::addNextNodeAttachment(Attachment* attachment, ATTACHMENT_ID id, bool replace) {
    util::LockGuard guard(nextNodeLock_);
    const uint32_t count = nextNode_.count < Node::MAXIMUM_ATTACHMENTS ? nextNode_.count : Node::MAXIMUM_ATTACHMENTS;
    if (replace) {
        for (uint32_t i = 0; i < count; ++i) {
            if (nextNode_.ids[i] == id) {
                // The counts stay as they are and the former attachment is not released here. Null
                // is accepted and empties the entry, so code that reads the entries has to expect
                // null.
                nextNode_.attachments[i] = attachment;
                return true;
            }
        }
    }
    if (attachment == nullptr || count >= Node::MAXIMUM_ATTACHMENTS) return false;
    nextNode_.ids[count] = id;
    nextNode_.attachments[count] = attachment;
    ++nextNode_.count;
    ++nextNode_.added;
    // Pairs with the acquire loads in addNodeInternal() and popNode(), which do not take the lock
    // while the flag is off.
    hasNextNodeAttachments_.store(true, std::memory_order_release);
    return true;
}

// Both id and serial number must match, so an attachment of the same kind set by another call is
// not returned. The result is not locked for the caller.
Attachment* SubPath::getNextNodeAttachment(ATTACHMENT_ID id, SerialNo serialNo) {
    util::LockGuard guard(nextNodeLock_);
    const uint32_t count = nextNode_.count < Node::MAXIMUM_ATTACHMENTS ? nextNode_.count : Node::MAXIMUM_ATTACHMENTS;
    for (uint32_t i = 0; i < count; ++i) {
        Attachment* attachment = nextNode_.attachments[i];
        if (nextNode_.ids[i] == id && attachment != nullptr && attachment->getSerialNo() == serialNo) return attachment;
    }
    return nullptr;
}

// Empties the entries under nextNodeLock_ and queues them after letting it go, so this method does
// not hold it together with attachmentLock_, which queueAttachmentRelease() takes. The flag may
// stay on; the next node or exit then finds added at 0 and clears it.
void SubPath::releaseNextNodeAttachments() {
    Attachment* released[Node::MAXIMUM_ATTACHMENTS];
    uint32_t count;
    {
        util::LockGuard guard(nextNodeLock_);
        count = nextNode_.count < Node::MAXIMUM_ATTACHMENTS ? nextNode_.count : Node::MAXIMUM_ATTACHMENTS;
        for (uint32_t i = 0; i < count; ++i) {
            released[i] = nextNode_.attachments[i];
            nextNode_.attachments[i] = nullptr;
        }
        nextNode_.added = 0;
        nextNode_.count = 0;
    }
    for (uint32_t i = 0; i < count; ++i) queueAttachmentRelease(released[i]);
}

// Entries emptied by a replacement with null are left out, so the text can be empty although the
// count is not 0.
std::string SubPath::nextNodeAttachmentsToString() {
    util::LockGuard guard(nextNodeLock_);
    if (nextNode_.count == 0) return "<none>";
    std::string text;
    const uint32_t count = nextNode_.count < Node::MAXIMUM_ATTACHMENTS ? nextNode_.count : Node::MAXIMUM_ATTACHMENTS;
    for (uint32_t i = 0; i < count; ++i) {
        if (nextNode_.attachments[i] != nullptr) text += std::string(nextNode_.attachments[i]->getName()) + " ";
    }
    return text;
}

namespace {
// Stricter than hasOpenCurrentNode(): a node marked as done takes no more attachments, even if its
// duration is still missing.
bool isOpenMethodNode(Node& node) {
    return node.getType() == Node::Method && (!node.isExited() || node.getDuration() == -1) &&
           (node.getStateMarks() & Node::STATE_DONE) == 0;
}
}  // namespace

// Returns the node's attachment of this id and creates it if there is none. It is locked for the
// caller and reported in lockedAttachment, unless that already names one, in which case no second
// lock is taken. The result is null for a node that is no longer open, for a serial number that
// does not match, and when the new attachment cannot be stored.
Attachment* SubPath::getOrCreateNodeAttachment(Correlation& engine, SerialNo serialNo, ATTACHMENT_ID id, Node& node,
                                               Attachment*& lockedAttachment) {
    if (!isOpenMethodNode(node)) return nullptr;
    Attachment* existing = node.getAttachment(id);
    if (existing != nullptr) {
        if (lockedAttachment == nullptr) {
            // Locked before the serial number is checked. lockedAttachment can therefore be set
            // although the method returns null, and the caller has to unlock it in that case too.
            existing->lock();
            lockedAttachment = existing;
        }
        const SerialNo own = existing->getSerialNo();
        // 0 on either side matches anything: an attachment with serial number 7 is given out for 7
        // and 0, but not for 8.
        if (own == serialNo || own == 0 || serialNo == 0) {
            node.setStateMarks(Node::STATE_CONTENT_CHANGED);
            setState(CONTENT_CHANGED);
            return existing;
        }
        if (engine.mayWarn()) {
            engine.getLog()->logf(util::Log::LOG_WARNING,
                                  "Prohibit accessing attachment of type %s because its SerialNo %d differs from given "
                                  "SerialNo %d. %s, %s",
                                  existing->getName(), static_cast<int>(own), static_cast<int>(serialNo),
                                  toString().c_str(), node.toString(engine).c_str());
        }
        return nullptr;
    }
    Attachment* created = engine.getAttachmentPool().allocate(id);
    // Without a table slot the attachment goes straight back to the engine. Once inserted it has
    // to leave through releaseAttachment(), which also removes the slot.
    if (insertAttachment(created) == 0) {
        engine.releaseAttachment(created);
        return nullptr;
    }
    created->setSerialNo(serialNo);
    if (!node.addAttachment(engine, *this, created, true)) {
        releaseAttachment(engine, created);
        return nullptr;
    }
    noteNodeMarks(node);
    if (lockedAttachment == nullptr) {
        created->lock();
        lockedAttachment = created;
    }
    return created;
}

void SubPath::logNodeAttachment(Correlation& engine, const char* operation, Attachment* attachment) const {
    if (attachment == nullptr || !engine.isAttachmentDebugLogged()) return;
    KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "%s: %s, %s", operation, toString().c_str(),
                  engine.describeAttachment(*attachment).c_str());
}

// Works on the top of the call stack. heldNode receives that node with one use added, even when no
// attachment comes of it, so the caller has to look after the use in both cases.
Attachment* SubPath::getCurrentNodeAttachment(Correlation& engine, SerialNo serialNo, ATTACHMENT_ID id, Node*& heldNode,
                                              Attachment*& lockedAttachment) {
    Node* current;
    {
        util::LockGuard guard(nodeListLock_);
        current = getCurrentNode();
        if (current != nullptr) current->addUse();
    }
    heldNode = current;
    if (current == nullptr) return nullptr;
    Attachment* attachment = getOrCreateNodeAttachment(engine, serialNo, id, *current, lockedAttachment);
    logNodeAttachment(engine, "getCurrentNodeAttachment", attachment);
    return attachment;
}

// Walks from the top of the stack through the parents to the given serial number, so enclosing
// calls can be reached as well as the innermost one. Calls already popped are not on this way and
// give null.
Attachment* SubPath::getSpecificNodeAttachment(Correlation& engine, SerialNo serialNo, ATTACHMENT_ID id,
                                               Attachment*& lockedAttachment) {
    Node* node;
    {
        util::LockGuard guard(nodeListLock_);
        node = getCurrentNode();
        while (node != nullptr && node->getSerialNo() != serialNo) node = node->getParent();
    }
    if (node == nullptr) return nullptr;
    Attachment* attachment = getOrCreateNodeAttachment(engine, serialNo, id, *node, lockedAttachment);
    logNodeAttachment(engine, "getSpecificNodeAttachment", attachment);
    return attachment;
}

// Only the low four bits of the mode are kept, so 0x1F is stored as 15. With node aggregation off
// the mode stays as it was; the thread data is taken in either case.
void SubPath::setThreadInfo(Correlation& engine, uint32_t aggregationMode, uint32_t threadId,
                            uint64_t threadNameReference) {
    if (engine.isNodeAggregationOn()) aggregationMode_ = static_cast<uint8_t>(aggregationMode & 0xF);
    threadId_ = threadId;
    threadNameReference_ = threadNameReference;
}

// Returns 0 when the table does not take the attachment. The owner is set under the table lock, so
// a thread that finds the handle also finds the owner set.
HAttachment SubPath::insertAttachment(Attachment* attachment) {
    util::LockGuard guard(attachmentLock_);
    const HAttachment handle = attachments_.insert(attachment);
    if (handle != 0) attachment->setOwnerTrace(getHandle());
    return handle;
}

Attachment* SubPath::findAttachment(HAttachment handle) {
    util::LockGuard guard(attachmentLock_);
    return attachments_.find(handle);
}

// Returns the attachment with its own lock held, or null once the handle is gone. tryLock() runs
// under the table lock, so the slot cannot be removed between finding and locking. If the
// attachment is busy, the table lock is let go before waiting, so that its holder can still use
// the table, and the handle is looked up afresh in the next round.
Attachment* SubPath::findAndLockAttachment(HAttachment handle) {
    unsigned attempt = 0;
    for (;;) {
        {
            util::LockGuard guard(attachmentLock_);
            Attachment* attachment = attachments_.find(handle);
            if (attachment == nullptr) return nullptr;
            if (attachment->tryLock()) return attachment;
        }
        util::detail::spinBackOffStep(attempt);
    }
}

// The slot is cleared only if it still holds this very attachment, so a second removal or a handle
// now used by another attachment does no damage.
void SubPath::removeAttachmentSlot(Attachment* attachment) {
    util::LockGuard guard(attachmentLock_);
    if (attachments_.find(attachment->getHandle()) == attachment) attachments_.remove(attachment->getHandle());
}

// Leaves the actual release to releaseContent(). The slot goes at once, so the handle can no
// longer be found. Null, global attachments and those with a multi count are left alone.
void SubPath::queueAttachmentRelease(Attachment* attachment) {
    if (attachment == nullptr || attachment->isGlobal() || attachment->getMultiCount() != 0) return;
    util::LockGuard guard(attachmentLock_);
    if (attachments_.find(attachment->getHandle()) == attachment) attachments_.remove(attachment->getHandle());
    releaseList_.push_back(attachment);
}

// Releases at once when the attachment's lock is free, and otherwise queues it for a later
// attempt. The slot is removed first, so that findAndLockAttachment() cannot hand the attachment
// out again in the meantime.
void SubPath::releaseAttachment(Correlation& engine, Attachment* attachment) {
    if (attachment == nullptr || attachment->isGlobal() || attachment->getMultiCount() != 0) return;
    removeAttachmentSlot(attachment);
    if (attachment->tryLock()) {
        engine.releaseAttachment(attachment);
    } else {
        queueAttachmentRelease(attachment);
    }
}

void SubPath::addPendingLink(HLink link) {
    util::LockGuard guard(pendingLinkLock_);
    pendingLinks_.push_back(link);
}

// Removes one entry per call, so a link added twice has to be removed twice. False means that it
// was not pending, for example because releasePendingLinks() had already taken the list.
bool SubPath::removePendingLink(HLink link) {
    util::LockGuard guard(pendingLinkLock_);
    for (auto it = pendingLinks_.begin(); it != pendingLinks_.end(); ++it) {
        if (*it == link) {
            pendingLinks_.erase(it);
            return true;
        }
    }
    return false;
}

// Swaps the list out under the lock and works through it without the lock, so updateLinkTls()
// could call addPendingLink() or removePendingLink() without blocking itself.
void SubPath::releasePendingLinks(Correlation& engine) {
    std::vector<HLink> links;
    {
        util::LockGuard guard(pendingLinkLock_);
        links.swap(pendingLinks_);
    }
    for (HLink link : links) engine.updateLinkTls(link);
}

// Creates an outgoing link. A linkId of -1 asks for the next number of this sub-path, starting at
// 0; any other value is an id given from outside. This also sets the direction of the sampling
// decision: a link with an own number receives the path's decision, while with an outside id the
// path takes over that of the link.
std::unique_ptr<Link> SubPath::createVemorLink(Correlation& engine, int32_t linkId) {
    const LinkProperties properties{key_.tagId, key_.serverId, key_.agentId, key_.clusterId, key_.secondId};
    const bool external = linkId != -1;
    const bool customTracing = engine.getSettings().enableCustomTracing;
    if (!external) linkId = linkCounter_.fetch_add(1, std::memory_order_relaxed);
    const Link* parent = incomingLink_.get();
    std::unique_ptr<Link> link;
    // Custom tracing gives a version 4 link in any case, and own numbers follow a version 4
    // parent. Otherwise pathInfo_ decides: -1, meaning none, gives the plain link and any other
    // value version 3.
    if (customTracing || (!external && parent != nullptr && parent->getVersion() == 4)) {
        link = VemorV4Link::createOutgoing(properties, linkId, pathInfo_, parent);
    } else if (pathInfo_ == -1) {
        link = VemorLink::createOutgoing(properties, linkId);
    } else {
        link = VemorV3Link::createOutgoing(properties, linkId, pathInfo_);
    }
    if (!external) {
        link->setSampling(isIgnored(), getExponent());
    } else if (link->isIgnored()) {
        setIgnored();
    } else {
        setExponent(static_cast<uint8_t>(link->getSamplingExponent()));
    }
    if (engine.isDebug(CorrelationDebugLogFlags::SAMPLING)) {
        KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "%s: %s: %s %s",
                      external ? "createVemorLink(external link-id)" : "createVemorLink", toString().c_str(),
                      isIgnored() ? "IGNORED" : "SAMPLED", Correlation::describeLink(*link).c_str());
    }
    if (engine.getSettings().enableTraceContextLink) {
        // Room for 16 hex digits and the closing zero. The agent id fills the upper half and the
        // tag id the lower: agent 1 with tag 255 gives 00000001000000ff. The casts to uint32_t
        // keep a negative id from spreading its sign bits into the other half.
        char parentId[17];
        std::snprintf(
            parentId, sizeof parentId, "%016" PRIx64,
            (static_cast<uint64_t>(static_cast<uint32_t>(key_.agentId)) << 32) | static_cast<uint32_t>(key_.tagId));
        return TraceContextLink::createOutgoing(parentId, parent, std::move(link));
    }
    return link;
}

// Settles the sampling of this path before its message is sent. A custom service is analysed
// first; without one, the waiting attachments are tried in order until one yields an entry. If
// neither helps, a last analysis runs without them. With no entry, or with an exponent of 0, the
// sampling stays as it was.
void SubPath::analyzeData(Correlation& engine, MethodId methodId) {
    PathAnalyzer& analyzer = engine.getPathAnalyzer();
    PathAnalyzerContext context{this, PathAnalyzerContext::NO_ATTACHMENT, nullptr, methodId};
    SamplingController::EntrySharedPtr entry;
    if (customServiceReference_ != 0) {
        context.attachmentId = 33;
        context.serviceHash = customServiceReference_;
        entry = analyzer.analyze(engine, context);
    } else {
        // Copied out: the analyses take the attachments' and the controller's locks.
        Node::PendingAttachments pending;
        {
            util::LockGuard guard(nextNodeLock_);
            pending.count = nextNode_.count;
            for (uint32_t i = 0; i < pending.count; ++i) {
                pending.ids[i] = nextNode_.ids[i];
                pending.attachments[i] = nextNode_.attachments[i];
            }
        }
        for (uint32_t i = 0; i < pending.count && !entry; ++i) {
            context.attachmentId = pending.ids[i];
            context.attachment = pending.attachments[i];
            entry = analyzer.analyze(engine, context);
        }
    }
    if (!entry) {
        // Cleared so that the last attempt does not carry over what the failed ones looked for.
        context.attachmentId = PathAnalyzerContext::NO_ATTACHMENT;
        context.attachment = nullptr;
        context.serviceHash = 0;
        entry = analyzer.analyze(engine, context);
    }
    if (!entry) return;
    const bool logged = engine.isDebug(CorrelationDebugLogFlags::SAMPLING);
    // A new decision would no longer fit the message that has already gone out.
    if ((getState() & MESSAGE_SENT) != 0) {
        if (logged)
            KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "analyzeData: ROOT %s: was already sent",
                          toString().c_str());
        return;
    }
    ExponentSampler& sampler = entry->getSampler();
    const uint32_t exponent = sampler.getExponent() & 0x1f;
    if (exponent == 0) return;
    if (sampler.shouldSample()) {
        setExponent(static_cast<uint8_t>(exponent & 0xf));
        if (logged) {
            KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "analyzeData: ROOT %s: Set Exponent %u, %s",
                          toString().c_str(), exponent & 0xf, entry->getName().c_str());
        }
    } else {
        setIgnored();
        if (logged) {
            KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "analyzeData: ROOT %s: Set Ignore Flag, %s",
                          toString().c_str(), entry->getName().c_str());
        }
    }
}

// Takes its numbers from the same counter as createVemorLink(), so own link numbers do not repeat
// across the two kinds within a sub-path. The ignored state is passed on only without an incoming
// link; otherwise the parent link is handed over and the flag is false.
std::unique_ptr<Link> SubPath::createOrdwinLink(Correlation& engine, int32_t linkId) {
    const LinkProperties properties{key_.tagId, key_.serverId, key_.agentId, key_.clusterId, key_.secondId};
    if (linkId == -1) linkId = linkCounter_.fetch_add(1, std::memory_order_relaxed);
    const Link* parent = incomingLink_.get();
    std::unique_ptr<Link> link =
        OrdwinLink::createOutgoing(properties, linkId, parent == nullptr && isIgnored(), parent);
    if (engine.isDebug(CorrelationDebugLogFlags::SAMPLING)) {
        KESTROVA_LOGF(engine.getLog(), util::Log::LOG_DEBUG, "createOrdwinLink: %s: %s", toString().c_str(),
                      Correlation::describeLink(*link).c_str());
    }
    return link;
}

// Releases the content once and notes it in the state, so that neither a second call nor
// releaseForReuse() does it again.
void SubPath::releaseNodes(Correlation& engine) {
    if ((getState() & CONTENT_RELEASED) != 0) return;
    releaseContent(engine);
    setState(CONTENT_RELEASED);
}

// Covers sub-paths that did not go through releaseNodes(). It sets no mark itself; recycle()
// resets the state.
void SubPath::releaseForReuse(Correlation& engine) {
    if ((getState() & CONTENT_RELEASED) == 0) releaseContent(engine);
}

// Gives back nodes, pending links, waiting attachments and queued attachments, in this order. The
// release list has to come last, because releaseNextNodeAttachments() adds to it. The sub-path
// must no longer be in use by others.
void SubPath::releaseContent(Correlation& engine) {
    // Nobody else accesses the sub-path: readers of the count only need release order.
    nodeCount_.store(0, std::memory_order_release);
    while (nodeListHead_.getNext() != &nodeListHead_) {
        Node* node;
        {
            util::LockGuard guard(nodeListLock_);
            node = nodeListHead_.getNext();
            if (node == &nodeListHead_) break;
            Node* next = node->getNext();
            // Unhooks the first node. For the last one, next is the head itself, so both links of
            // the head end up pointing to the head and the ring is empty again.
            nodeListHead_.setNext(next);
            next->setPrevious(&nodeListHead_);
            node->setNext(nullptr);
            node->setPrevious(nullptr);
            if (getCurrentNode() == node) currentNode_.store(nullptr, std::memory_order_release);
        }
        // Runs after the list lock is let go; by then the node can no longer be reached through
        // the list or as the current node.
        node->releaseContent(engine, *this);
        engine.releaseNode(node);
    }
    currentNode_.store(nullptr, std::memory_order_release);
    if (!pendingLinks_.empty()) releasePendingLinks(engine);
    if (nextNode_.count != 0) releaseNextNodeAttachments();
    if (!releaseList_.empty()) {
        std::vector<Attachment*> released;
        {
            util::LockGuard guard(attachmentLock_);
            // Swapped out because releaseAttachment() takes attachmentLock_ itself and puts an
            // attachment that is still locked back on releaseList_, which must not change while it
            // is being walked.
            released.swap(releaseList_);
        }
        for (Attachment* attachment : released) releaseAttachment(engine, attachment);
    }
}

// The first error stays: once the error bits are not 0, later calls change nothing. A failed
// exchange loads the state again, so an error set meanwhile by another thread is noticed and other
// bits changed meanwhile are kept.
void SubPath::setAgentError(uint32_t error) {
    uint32_t state = state_.load(std::memory_order_relaxed);
    while ((state & AGENT_ERROR_MASK) == 0) {
        const uint32_t updated = state | ((error << AGENT_ERROR_SHIFT) & AGENT_ERROR_MASK);
        if (state_.compare_exchange_weak(state, updated, std::memory_order_acq_rel)) return;
    }
}

// Keeps event times strictly increasing: after 100, ticks of 100 or 90 become 101, while 150 is
// taken as it is.
void SubPath::advanceLastEventTicks(Ticks ticks) {
    lastEventTicks_ = ticks > lastEventTicks_ + 1 ? ticks : lastEventTicks_ + 1;
}

// Counts as activity only while the skip count is 0, so a path that is skipping nodes keeps its
// older time.
void SubPath::touch(uint32_t coarseMillis) {
    if (skippedNodeCount_ == 0) lastActivity_.store(coarseMillis, std::memory_order_relaxed);
}

std::string SubPath::toString() const {
    std::string text = "PATH: ";
    if (duration_ != -1) text += "FINISHED ";
    text += "tagId(" + std::to_string(key_.tagId) + ") sensorId(" + std::to_string(sensorId_) + ") ";
    text += util::formatString("HTessline(0x%016" PRIx64 ")", static_cast<uint64_t>(getHandle()));
    return text;
}

// The line is written before the marks are set. An agent error recorded earlier stays in place,
// while the state mark is set in any case.
void SubPath::reportConcurrentAccess(Correlation& engine, const char* operation) {
    KESTROVA_LOGF(engine.getLog(), util::Log::LOG_WARNING,
                  "accessSubPath: USED %s, This thread: called '%s', other thread called '%s'. PROHIBIT ACCESSING PATH",
                  toString().c_str(), operation, getLastOperation());
    setAgentError(ERROR_CONCURRENT_ACCESS);
    setState(SEVERE_CONCURRENT_ACCESS);
}

// Only logs; unlike reportConcurrentAccess() it leaves the state of the path unchanged.
void SubPath::reportNoAccess(Correlation& engine, const char* reason) {
    KESTROVA_LOGF(engine.getLog(), util::Log::LOG_WARNING, "accessSubPath: %s, no access because '%s'",
                  toString().c_str(), reason);
}

}  // namespace correlation
