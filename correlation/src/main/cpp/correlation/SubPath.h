// The part of a trace that runs on one thread of one process: started by a
// path start, it collects the nodes of the method calls, links and events of
// that work (its node list), holds their attachments (its attachment table)
// and ends with the path end or a time-out. Pooled by the engine and reached
// through HTessline handles; the thread holding its exclusive access (access
// word) changes its state, the node list, next-node attachments, pending links
// and attachment table each have their own spin lock for the sender thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "correlation/Node.h"
#include "correlation/Types.h"
#include "correlation/detail/SlotTable.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace communication {
class SendContext;
}  // namespace communication
}  // namespace agent

namespace protostream {
class ProtobufOutputStream;
namespace protocols {
namespace messages {
class SubPathMessageEncoder;
}  // namespace messages
}  // namespace protocols
}  // namespace protostream

namespace correlation {

class Aggregator;
class Attachment;
class Correlation;
class ITimeProvider;
class Link;
class PathAccessor;
struct EncoderScratch;
struct NodeProcessingState;

class SubPath : private boost::noncopyable {
public:
    // State word bits.
    static constexpr uint32_t STARTED = 1u << 0;
    static constexpr uint32_t ENDED = 1u << 1;
    static constexpr uint32_t TIMED_OUT = 1u << 2;
    static constexpr uint32_t ROOT = 1u << 3;
    static constexpr uint32_t CONTENT_CHANGED = 1u << 4;
    static constexpr uint32_t SENSOR_SAMPLED = 1u << 5;
    static constexpr uint32_t MESSAGE_SENT = 1u << 6;
    static constexpr uint32_t LAST_MESSAGE_SENT = 1u << 7;
    static constexpr uint32_t TAG_INFO_SENT = 1u << 8;
    static constexpr uint32_t THREAD_INFO_SENT = 1u << 9;
    static constexpr uint32_t CONTENT_RELEASED = 1u << 10;
    static constexpr uint32_t LONG_RUNNING = 1u << 11;
    static constexpr uint32_t ASYNC_AGGREGATION_CANDIDATE = 1u << 12;
    static constexpr uint32_t LINK_FROM_THIS_AGENT = 1u << 13;
    static constexpr uint32_t NO_FURTHER_NODES = 1u << 14;
    static constexpr uint32_t AGENT_ERROR_SHIFT = 15;
    static constexpr uint32_t AGENT_ERROR_MASK = 0xFFu << AGENT_ERROR_SHIFT;
    static constexpr uint32_t SEVERE_CONCURRENT_ACCESS = 1u << 23;
    // Agent errors.
    static constexpr uint32_t ERROR_CONCURRENT_ACCESS = 1;
    static constexpr uint32_t ERROR_METHOD_EXIT_MISSING = 2;
    static constexpr uint32_t ERROR_TIMED_OUT = 5;
    // Limit marks.
    static constexpr uint8_t LIMIT_NODES_PER_PATH = 0x01;
    static constexpr uint8_t LIMIT_TRUNCATED = 0x02;
    static constexpr uint8_t LIMIT_AGGREGATION_RELEVANT = 0x04;
    static constexpr uint8_t LIMIT_DATABASE = 0x08;

    static constexpr uint32_t ATTACHMENT_GROWTH_CAPACITY = 128;
    // Access word: exclusive accesses add 1, shared ones 0x10001.
    static constexpr uint32_t EXCLUSIVE_ACCESS = 1;
    static constexpr uint32_t SHARED_ACCESS = 0x10001;

    // The identity of the sub-path, -1 until start.
    struct Key {
        int32_t tagId;
        int32_t serverId;
        int32_t agentId;
        int32_t clusterId;
        int32_t secondId;
    };

    SubPath();
    // Frees what the sub-path owns (incoming link, attachment slots); the
    // nodes and attachments must have been released (releaseNodes).
    ~SubPath();
    // The state of a new sub-path again, for the sub-path pool: cheaper than
    // destroying and constructing it. Requires: no other thread uses it, and
    // its nodes and attachments were released.
    void recycle() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

    // Lifecycle.
    // true for a root path. Throws util::IllegalStateException "! isStarted()"
    // when started twice, util::AssertionErrorException "properties.tagId >= 0"
    // for a negative tag id. Takes ownership of incomingLink.
    // Requires: the sub-path is not shared yet (taken from the pool, not registered).
    bool start(Correlation& engine, Link* incomingLink, Ticks startTicks, MilliSeconds startTime, SensorId sensor,
               bool sensorSampled) KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    // Throws util::AssertionErrorException "isStarted()" / "!isEnded()".
    bool end(Correlation& engine, NanoSeconds duration, bool noSkipCount);
    // Ends the sub-path as timed out.
    bool checkTimeouts(Correlation& engine, ITimeProvider& timeProvider);
    // Returns the nodes to the engine's node pool and the attachments to the
    // attachment pool; once. Requires: no other call accesses the sub-path
    // (its access word is 0), so empty parts are skipped without their locks.
    void releaseNodes(Correlation& engine) KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    // releaseNodes for a sub-path going back to the pool, whose state the
    // recycling clears: the released mark is not written.
    void releaseForReuse(Correlation& engine) KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

    // Nodes.
    bool checkNodeLimits(Correlation& engine);
    void addMethodNode(Correlation& engine, Node& node);
    // Throws util::AssertionErrorException "type!=Node::Method" for a method node.
    void addNonMethodNode(Correlation& engine, Node& node, SerialNo serialNo, Node* other);
    // Throws util::IllegalStateException "isStarted()" / "!isEnded()".
    void addNodeInternal(Correlation& engine, Node& node, SerialNo serialNo);
    // The method exit: closes the current node (null when none) and makes its parent current.
    Node* popNode(Correlation& engine, Node*& parent, SerialNo serialNo, bool leftByException);
    void unlinkNode(Node& node);
    // Read without the node-list lock: the owner of the exclusive access is the only writer.
    Node* getCurrentNode() const { return currentNode_.load(std::memory_order_acquire); }
    uint32_t getNodeCount() const { return nodeCount_.load(std::memory_order_acquire); }
    int32_t getSkippedNodeCount() const { return skippedNodeCount_; }
    // Something was skipped: the activity time is no longer refreshed.
    bool isTruncated() const { return skippedNodeCount_ != 0; }
    // An allocation failed: no further nodes are taken.
    void markAllocationFailure() { setState(NO_FURTHER_NODES); }
    // A method enter was refused and its exit will be swallowed; with
    // skipped, the refused node counts as skipped as well.
    void refuseEnter(bool skipped) {
        ++refusedEnterCount_;
        if (skipped) ++skippedNodeCount_;
    }
    // Takes one refused enter back; false when none is left.
    [[nodiscard]] bool takeRefusedEnter() {
        if (refusedEnterCount_ <= 0) return false;
        --refusedEnterCount_;
        return true;
    }
    int32_t getRefusedEnterCount() const { return refusedEnterCount_; }
    // The entry time of the current node in microseconds since the start, -1 when unknown.
    int64_t getCurrentNodeStartMicros() const { return currentNodeStartMicros_.load(std::memory_order_relaxed); }
    void setCurrentNodeStartMicros(int64_t micros) { currentNodeStartMicros_.store(micros, std::memory_order_relaxed); }
    // A node that could not be made: the sub-path counts as truncated from now on.
    void addSkippedNode() { ++skippedNodeCount_; }

    // Next-node attachments.
    [[nodiscard]] bool addNextNodeAttachment(Attachment* attachment, ATTACHMENT_ID id, bool replace);
    Attachment* getNextNodeAttachment(ATTACHMENT_ID id, SerialNo serialNo);
    void releaseNextNodeAttachments();
    std::string nextNodeAttachmentsToString();

    // Attachments of nodes. Each returns the attachment of the kind on the node
    // (created from the attachment pool when the node has none) or null; a
    // found or created attachment is also locked into lockedAttachment when
    // that is still empty (the caller unlocks it). Throws
    // correlation::PoolShortageException when the attachment pool is exhausted.
    // On the current node, which is handed to heldNode with its use count
    // raised (the caller lowers it).
    Attachment* getCurrentNodeAttachment(Correlation& engine, SerialNo serialNo, ATTACHMENT_ID id, Node*& heldNode,
                                         Attachment*& lockedAttachment);
    // On the innermost open node with the serial number.
    Attachment* getSpecificNodeAttachment(Correlation& engine, SerialNo serialNo, ATTACHMENT_ID id,
                                          Attachment*& lockedAttachment);
    Attachment* getOrCreateNodeAttachment(Correlation& engine, SerialNo serialNo, ATTACHMENT_ID id, Node& node,
                                          Attachment*& lockedAttachment);
    // With node aggregation on, the aggregation mode becomes the low 4 bits of
    // aggregationMode; the thread id and its name reference are kept.
    void setThreadInfo(Correlation& engine, uint32_t aggregationMode, uint32_t threadId, uint64_t threadNameReference);
    uint32_t getThreadId() const { return threadId_; }
    uint8_t getAggregationMode() const { return aggregationMode_; }
    // The node aggregator, created on first use with node aggregation on; null otherwise.
    Aggregator* getAggregator(Correlation& engine);

    // Attachments.
    // Inserts the attachment into the attachment table; its handle, or 0 when full.
    HAttachment insertAttachment(Attachment* attachment);
    Attachment* findAttachment(HAttachment handle);
    // The attachment of the handle, locked (the caller unlocks it), or null.
    // Never waits for the attachment's lock while holding the table's.
    Attachment* findAndLockAttachment(HAttachment handle);
    void releaseAttachment(Correlation& engine, Attachment* attachment);
    void queueAttachmentRelease(Attachment* attachment);

    // Pending links.
    void addPendingLink(HLink link);
    [[nodiscard]] bool removePendingLink(HLink link);
    void releasePendingLinks(Correlation& engine);
    // The link of an outgoing call in the engine's current format (version 2,
    // 3 or 4, by the settings, the path info and the incoming link), carrying
    // the sub-path's identity and sampling state; linkId -1 takes the next
    // value of the sub-path's link counter. The caller owns the result. Throws
    // std::bad_alloc.
    std::unique_ptr<Link> createVemorLink(Correlation& engine, int32_t linkId);
    // The sampling decision of a root path at its first node: the entry the
    // path analyzer chooses (custom-service reference, next-node attachments,
    // then the method) samples the path with its exponent or marks it ignored.
    // Requires: the caller holds exclusive access.
    void analyzeData(Correlation& engine, MethodId methodId);
    // The classic-format link of an outgoing call with the link id as hop
    // count (-1: the next one); ignored when a root path is ignored.
    std::unique_ptr<Link> createOrdwinLink(Correlation& engine, int32_t linkId);

    // Messages (on the sending thread, which holds the engine's send lock and
    // lends its scratch). Writes the sub-path's next message into the stream
    // and fills the send context; false when nothing is to be sent. Exceptions
    // are logged and passed on; the stream may then hold a partial message.
    bool process(Correlation& engine, protostream::ProtobufOutputStream& stream, NodeProcessingState& context,
                 EncoderScratch& scratch, agent::communication::SendContext& sendContext);
    // Collects the nodes of the next message into nodes: all of them when the
    // sub-path is ready to send (context.finished), else the completed ones and
    // the chain of open calls down to the current node.
    void collectNodes(Correlation& engine, std::vector<Node*>& nodes, NodeProcessingState& context);
    // Counts and reports an ended sub-path's node-per-path limit and truncation.
    void reportLimitsReached(Correlation& engine, EncoderScratch& scratch, uint32_t limit);
    // Settles which collected nodes are written, complete or done, hands out
    // indexes within the node-per-path limit, sets the agent error and writes
    // the nodes that have an index.
    bool handleMethodExitMissing(Correlation& engine, EncoderScratch& scratch, NodeProcessingState& context,
                                 protostream::protocols::messages::SubPathMessageEncoder& message,
                                 agent::communication::SendContext& sendContext);
    // Whether an intermediate message is due now (milliseconds of the engine's time provider).
    bool isSendDue(MilliSeconds now);
    // A short finished sub-path without content worth sending.
    bool mayBeDropped();
    // Merged into another sub-path by the asynchronous aggregation.
    bool isMerged() const { return aggregationKey_ != -1 && getNodeCount() == 0; }
    // Moves every node of other to the end of this sub-path's node list.
    void moveNodes(Correlation& engine, SubPath& other);
    // The tag information, sent once as the message's tagInfo.
    void setTagInfo(const std::string& text, uint16_t ccsid);
    uint64_t getThreadNameReference() const { return threadNameReference_; }
    int32_t getSequenceNumber() const { return nextSequenceNumber_; }
    NanoSeconds getFirstNodeCpuTime() const { return firstNodeCpuTime_; }
    // -1: none.
    int32_t getAggregationKey() const { return aggregationKey_; }
    void setAggregationKey(int32_t key) { aggregationKey_ = key; }

    // Texts and reports.
    std::string toString() const;
    void reportConcurrentAccess(Correlation& engine, const char* operation);
    void reportNoAccess(Correlation& engine, const char* reason);

    // Access counting.
    uint32_t addAccess(uint32_t amount) { return accessWord_.fetch_add(amount, std::memory_order_acq_rel) + amount; }
    void removeAccess(uint32_t amount) { accessWord_.fetch_sub(amount, std::memory_order_acq_rel); }
    uint32_t getAccessWord() const { return accessWord_.load(std::memory_order_acquire); }
    void setLastOperation(const char* name) { lastOperation_.store(name, std::memory_order_relaxed); }
    const char* getLastOperation() const { return lastOperation_.load(std::memory_order_relaxed); }

    // State.
    uint32_t getState() const { return state_.load(std::memory_order_acquire); }
    // Bits that are set already cost no locked instruction.
    void setState(uint32_t bits) {
        if ((state_.load(std::memory_order_relaxed) & bits) != bits) state_.fetch_or(bits, std::memory_order_acq_rel);
    }
    void clearState(uint32_t bits) { state_.fetch_and(~bits, std::memory_order_acq_rel); }
    bool isStarted() const { return (getState() & STARTED) != 0; }
    bool isEnded() const { return (getState() & ENDED) != 0; }
    bool isTimedOut() const { return (getState() & TIMED_OUT) != 0; }
    bool isRoot() const { return (getState() & ROOT) != 0; }
    bool isAsyncAggregationCandidate() const { return (getState() & ASYNC_AGGREGATION_CANDIDATE) != 0; }
    bool isLongRunning() const { return (getState() & LONG_RUNNING) != 0; }
    bool isSevereConcurrentAccess() const { return (getState() & SEVERE_CONCURRENT_ACCESS) != 0; }
    uint32_t getAgentError() const { return (getState() & AGENT_ERROR_MASK) >> AGENT_ERROR_SHIFT; }
    // Sets the agent error unless one is set.
    void setAgentError(uint32_t error);
    uint8_t getLimitMarks() const { return limitMarks_.load(std::memory_order_relaxed); }
    // A node that may aggregate, a node with a database attachment was added.
    bool hasAggregatableNode() const { return (getLimitMarks() & LIMIT_AGGREGATION_RELEVANT) != 0; }
    bool hasDatabaseNode() const { return (getLimitMarks() & LIMIT_DATABASE) != 0; }
    // Takes the node's aggregation and database marks into the sub-path's.
    void noteNodeMarks(const Node& node);
    bool isIgnored() const { return (sampling_.load(std::memory_order_relaxed) & 1) != 0; }
    void setIgnored() { sampling_.fetch_or(1, std::memory_order_relaxed); }
    uint8_t getExponent() const { return static_cast<uint8_t>((sampling_.load(std::memory_order_relaxed) >> 1) & 0xF); }
    // Keeps the ignored bit.
    void setExponent(uint8_t exponent) {
        uint8_t value = sampling_.load(std::memory_order_relaxed);
        while (!sampling_.compare_exchange_weak(value, static_cast<uint8_t>((value & 1) | ((exponent & 0xF) << 1)),
                                                std::memory_order_relaxed)) {
        }
    }

    HTessline getHandle() const { return handle_.load(std::memory_order_relaxed); }
    void setHandle(HTessline handle) { handle_.store(handle, std::memory_order_relaxed); }
    Key& getKey() { return key_; }
    const Key& getKey() const { return key_; }
    SensorId getSensorId() const { return sensorId_; }
    int32_t getPathInfo() const { return pathInfo_; }
    void setPathInfo(int32_t pathInfo) { pathInfo_ = pathInfo; }
    Ticks getStartTicks() const { return startTicks_; }
    MilliSeconds getStartTime() const { return startTime_; }
    Ticks getLastEventTicks() const { return lastEventTicks_; }
    // The larger of (previous + 1) and ticks: event times stay strictly increasing.
    void advanceLastEventTicks(Ticks ticks);
    NanoSeconds getDuration() const { return duration_; }
    uint32_t getLastActivity() const { return lastActivity_.load(std::memory_order_relaxed); }
    // Refreshes the activity time while nothing was skipped (a truncated path's stays).
    void touch(uint32_t coarseMillis);
    const Link* getIncomingLink() const { return incomingLink_.get(); }
    bool hasExternalData() const { return !externalData_.empty(); }
    void setExternalData(const std::string& data) { externalData_ = data; }
    bool isReadyToSend() const { return readyToSend_.load(std::memory_order_acquire); }
    // Release: a sender that sees it set (acquire) sees everything written before.
    void setReadyToSend(bool ready) { readyToSend_.store(ready, std::memory_order_release); }
    bool hasNewContent() const { return newContent_.load(std::memory_order_acquire); }

private:
    friend class PathAccessor;

    // The initial values of every field but the owned ones.
    void resetFields() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    // The work of releaseNodes without its once-only mark.
    void releaseContent(Correlation& engine) KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

    void markNewContent() { newContent_.store(true, std::memory_order_seq_cst); }
    void setLimitMarks(uint8_t marks) { limitMarks_.fetch_or(marks, std::memory_order_relaxed); }
    // One refused node: counts it (unless counting stopped) and reports only the first.
    bool refuseNode(uint8_t limitMark);
    // Appends node with the current node as its parent. Requires: nodeListLock_ held.
    void appendNode(Node& node) KESTROVA_REQUIRES(nodeListLock_);
    bool hasOpenCurrentNode() const;
    // The debug line of a found or created node attachment.
    void logNodeAttachment(Correlation& engine, const char* operation, Attachment* attachment) const;
    // Removes the attachment's slot from the table when it still names it.
    void removeAttachmentSlot(Attachment* attachment);

    // Fields stand in their historic order (the object is pooled and hot);
    // the headings say who may touch each group. Plain fields are written by
    // the thread holding the exclusive access (access word) and read by the
    // sender only after the hand-over (readyToSend_, release/acquire).

    // The engine's list of active sub-paths: PathAccessor's, under its lock.
    SubPath* activeNext_;
    SubPath* activePrevious_;

    // Identity: set while the sub-path starts, before its handle is published.
    std::atomic<HTessline> handle_;
    int32_t pathInfo_;
    SensorId sensorId_;
    uint32_t threadId_;
    uint64_t threadNameReference_;
    Key key_;
    // Access and hand-over: atomics any thread reads without a lock.
    std::atomic<uint32_t> accessWord_;
    std::atomic<const char*> lastOperation_;
    std::atomic<bool> readyToSend_;
    std::atomic<bool> newContent_;
    std::atomic<int32_t> linkCounter_;
    // The node limits' counts: the accessing thread's.
    int32_t refusedEnterCount_;
    int32_t skippedNodeCount_;

    // The node list: guarded by nodeListLock_ (tracing thread and sender).
    util::SpinLock nodeListLock_;
    Node nodeListHead_ KESTROVA_GUARDED_BY(nodeListLock_);
    // Written under the node-list lock.
    std::atomic<Node*> currentNode_;
    std::atomic<uint32_t> nodeCount_;

    // Owned; taken over by start, dropped when the sub-path is recycled.
    std::unique_ptr<Link> incomingLink_;

    // Attachments waiting for the next node: guarded by nextNodeLock_.
    util::SpinLock nextNodeLock_;
    Node::PendingAttachments nextNode_ KESTROVA_GUARDED_BY(nextNodeLock_);
    // Whether next-node attachments wait: read without the lock to skip it.
    std::atomic<bool> hasNextNodeAttachments_;

    std::vector<Attachment*> releaseList_ KESTROVA_GUARDED_BY(attachmentLock_);
    // Carried to the next method node: the accessing thread's.
    uint64_t customServiceReference_;
    int32_t firstMethodCategory_;

    // Links waiting to be added: guarded by pendingLinkLock_.
    util::SpinLock pendingLinkLock_;
    std::vector<HLink> pendingLinks_ KESTROVA_GUARDED_BY(pendingLinkLock_);

    // State bits and marks: atomics, any thread.
    std::atomic<uint8_t> sampling_;
    std::atomic<uint32_t> state_;
    std::atomic<uint8_t> limitMarks_;
    // Node aggregation: set at start and by setThreadInfo; the aggregator is
    // owned, made on first use.
    uint8_t aggregationMode_;
    std::unique_ptr<Aggregator> aggregator_;
    // Advanced by the sender under the sub-path's lock; read by the tracing
    // thread when it adds a node.
    std::atomic<uint32_t> nextNodeIndex_;
    // The sender's: the number of the next message of the sub-path.
    int32_t nextSequenceNumber_;
    // Times: set by start and the path end; lastActivity_ and the current
    // node's start are atomics the time-out sweep reads.
    MilliSeconds startTime_;
    NanoSeconds duration_;
    Ticks startTicks_;
    Ticks lastEventTicks_;
    NanoSeconds firstNodeCpuTime_;
    std::atomic<uint32_t> lastActivity_;
    int64_t startWallMicros_;
    std::atomic<int64_t> currentNodeStartMicros_;
    // Kept until recycling: the path's texts (owned) and aggregation key.
    std::string externalData_;
    struct TagInfo {
        std::string text;
        uint16_t ccsid;
    };
    std::unique_ptr<TagInfo> tagInfo_;
    int32_t aggregationKey_;

    // The attachment table (and the release list above): guarded by attachmentLock_.
    util::SpinLock attachmentLock_;
    SlotTable<Attachment> attachments_ KESTROVA_GUARDED_BY(attachmentLock_);
};

}  // namespace correlation
