// One node of a sub-path's call tree: a method call, an outgoing link, a
// logging event, an exception or an aggregate. Holds its identity, times,
// marks, up to 16 attachments (owned by the sub-path's attachment table) and
// the link of a link node (owned). Nodes come from the engine's node pool and
// live in one sub-path's node list; the thread holding the sub-path's
// exclusive access fills them, the node's spin lock guards the attachments,
// the link and the marks against the sender thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "correlation/Types.h"
#include "correlation/aggregation/AggregationResult.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace communication {
class SendContext;
}  // namespace communication
}  // namespace agent

namespace protostream {
namespace protocols {
namespace messages {
class SubPathMessageEncoder;
}  // namespace messages
}  // namespace protocols
}  // namespace protostream

namespace correlation {

class Attachment;
class Correlation;
class HostnameProcessor;
class Link;
class SubPath;
struct NodeAggregationStatistics;
struct EncoderScratch;
struct NodeEncoding;

class Node : private boost::noncopyable {
public:
    enum Type : uint8_t { Unknown = 0, Method = 1, LinkNode = 2, Logging = 3, Exception = 4, Aggregated = 6 };

    // State marks.
    static constexpr uint8_t STATE_HAS_ATTACHMENTS = 0x01;
    static constexpr uint8_t STATE_CONTENT_CHANGED = 0x02;
    static constexpr uint8_t STATE_DONE = 0x04;
    static constexpr uint8_t STATE_AGGREGATION_ROOT = 0x08;
    static constexpr uint8_t STATE_AGGREGATION_RELEVANT = 0x10;
    static constexpr uint8_t STATE_DATABASE = 0x20;
    static constexpr uint8_t STATE_CUSTOM_SERVICE = 0x40;
    static constexpr uint8_t STATE_RESOLVE_HOSTNAME = 0x80;
    // Call marks.
    static constexpr uint8_t CALL_FINAL = 0x01;
    static constexpr uint8_t CALL_EXCLUDED = 0x02;
    static constexpr uint8_t CALL_EXCEPTION = 0x04;
    static constexpr uint8_t CALL_ASYNC_LINK = 0x08;
    static constexpr uint8_t CALL_AGGREGATED_SUB_NODE = 0x10;
    static constexpr uint8_t CALL_COMPLETE = 0x20;
    static constexpr uint8_t CALL_METHOD_ID_SENT = 0x80;

    // Sent marks: what a node writes only once.
    static constexpr uint8_t SENT_STATIC_DATA = 0x01;
    static constexpr uint8_t SENT_TIMESTAMP = 0x02;
    static constexpr uint8_t SENT_DURATION = 0x04;
    static constexpr uint8_t SENT_CPU_SELF_TIME = 0x08;
    static constexpr uint8_t SENT_IDLE_TIME = 0x10;
    static constexpr uint8_t SENT_EXIT_DATA = 0x20;

    static constexpr uint32_t MAXIMUM_ATTACHMENTS = 16;

    // The pending attachments of a sub-path's next node, moved in by moveAttachments.
    struct PendingAttachments {
        uint32_t added;
        uint32_t count;
        ATTACHMENT_ID ids[MAXIMUM_ATTACHMENTS];
        Attachment* attachments[MAXIMUM_ATTACHMENTS];
    };

    // A reset node.
    Node();
    // Deletes the link (and the child indexes). Requires: no other thread uses the node.
    ~Node() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

    // The initial state of a pooled node; the link is not deleted (see releaseContent).
    // Requires: no other thread uses the node (it is new or back in the pool).
    void reset() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    // Frees what the node owns and resets it, for the node pool.
    // Requires: no other thread uses the node.
    void recycle() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

    // Closes the times at the exit. Throws util::IllegalStateException
    // "entryTimeNs >= 0" when the entry time was never set (nothing changes).
    void calculateNodeData(Correlation& engine, Node* parent, NanoSeconds exitTime, NanoSeconds exitCpuTime);
    [[nodiscard]] bool startSuspension(NanoSeconds wallTime, NanoSeconds cpuTime);
    [[nodiscard]] bool endSuspension(NanoSeconds wallTime, NanoSeconds cpuTime);
    // Adds the times of a merged node.
    void addTimes(NanoSeconds duration, NanoSeconds cpuDuration);
    // Adds the net times of a node folded into this one: a negative time adds nothing.
    void extendTimes(NanoSeconds elapsed, NanoSeconds cpu);
    // The times a node contributes when it is folded into another (-1: unknown).
    NanoSeconds getNetElapsedTime() const { return duration_.load(std::memory_order_relaxed); }
    NanoSeconds getNetCpuTime() const { return cpuDuration_; }

    // Node aggregation (on the thread that processes the sub-path).
    // Decides the node through the sub-path's aggregator and merges it by the
    // rule's content operations; a done node is left alone.
    void aggregate(Correlation& engine, SubPath& path);
    // The aggregator's last decision for the node (all zero for a new node).
    const AggregationResult& getAggregationResult() const { return aggregationResult_; }
    void setAggregationResult(const AggregationResult& result) { aggregationResult_ = result; }
    // The statistics blocks, created at their initial values on first use.
    NodeAggregationStatistics& ensureAggregationStatistics();
    // Null until ensured.
    const NodeAggregationStatistics* getAggregationStatistics() const { return aggregationStatistics_.get(); }
    void setWaitAndSyncTime(NanoSeconds wait, NanoSeconds sync) {
        waitTime_ = wait;
        syncTime_ = sync;
    }
    NanoSeconds getWaitTime() const { return waitTime_; }
    NanoSeconds getSyncTime() const { return syncTime_; }
    NanoSeconds getSuspensionSelfTime() const { return suspensionSelfTime_; }
    bool isArtificial() const { return (methodFlags_ & 1) != 0; }
    // Closes a node that misses its exit.
    void closeWithoutExit();
    // Takes ownership of link (null: nothing happens).
    void setLink(Link* link, bool synchronous);

    // The first attachment of the kind, or null.
    Attachment* getAttachment(ATTACHMENT_ID id);
    // false when refused (null, serial number, entry-only, full): the caller keeps it.
    [[nodiscard]] bool addAttachment(Correlation& engine, SubPath& path, Attachment* attachment, bool entryCheck);
    // Requires: the caller holds the pending table's lock. Refused attachments
    // go to path.queueAttachmentRelease.
    bool moveAttachments(Correlation& engine, SubPath& path, PendingAttachments& pending, bool entryCheck);
    [[nodiscard]] bool replaceAttachment(ATTACHMENT_ID id, Attachment* attachment);
    // Empties the attachment's entry (the caller keeps it); with no attachment
    // left the table starts again at its first entry. false when not held.
    [[nodiscard]] bool removeAttachment(const Attachment* attachment);
    void onAttachmentAdded(Correlation& engine, Attachment* attachment, ATTACHMENT_ID id);
    bool allowsMissingExit(Correlation& engine);
    // The host-name pass of sub-path processing: the processor's look-up for
    // each attachment that names a host, under the node's lock.
    void processHostnames(Correlation& engine, HostnameProcessor& processor);
    // Gives the attachments (to path.releaseAttachment) and the link up.
    void releaseContent(Correlation& engine, SubPath& path);

    std::string toString(Correlation& engine);
    std::string timesToString() const;

    // Message encoding (on the sending thread). Writes one NodeMessage as an
    // element of the sub-path message's nodes: a link node only while it
    // holds its link and is complete. Returns the node's complete flag; the
    // scratch's debug text (when open) gets the node's line. Throws
    // util::NotSupportedException "Node type not supported." for an unknown type.
    bool encode(Correlation& engine, SubPath& path, protostream::protocols::messages::SubPathMessageEncoder& message,
                agent::communication::SendContext& sendContext, EncoderScratch& scratch);
    // Exited, and for a method node its duration is known.
    bool isFinished() const {
        return isExited() && (getType() != Method || duration_.load(std::memory_order_relaxed) != -1);
    }
    // A method node whose duration is shorter than its parts: for debug lines.
    bool hasInvalidTimes() const;

    // Identity and times.
    MethodId getMethodId() const { return methodId_; }
    void setMethodId(MethodId id) { methodId_ = id; }
    uint16_t getMethodFlags() const { return methodFlags_; }
    void setMethodFlags(uint16_t flags) { methodFlags_ = flags; }
    uint16_t getMethodCategory() const { return methodCategory_; }
    void setMethodCategory(uint16_t category) { methodCategory_ = category; }
    // -1 for nodes that are no link node.
    SensorId getLinkSensorId() const { return linkSensorId_; }
    void setLinkSensorId(SensorId sensor) { linkSensorId_ = sensor; }
    SerialNo getSerialNo() const { return serialNo_; }
    void setSerialNo(SerialNo serialNo) { serialNo_ = serialNo; }
    // The sender reads a running path's nodes while their thread exits them:
    // the exit publishes the node's times.
    bool isExited() const { return exited_.load(std::memory_order_acquire); }
    void setExited(bool exited) { exited_.store(exited, std::memory_order_release); }
    Node* getParent() const { return parent_; }
    void setParent(Node* parent) { parent_ = parent; }
    NanoSeconds getEntryTime() const { return entryTime_; }
    void setEntryTime(NanoSeconds time) { entryTime_ = time; }
    NanoSeconds getDuration() const { return duration_.load(std::memory_order_relaxed); }
    NanoSeconds getEntryCpuTime() const { return entryCpuTime_; }
    void setEntryCpuTime(NanoSeconds time) { entryCpuTime_ = time; }
    NanoSeconds getCpuDuration() const { return cpuDuration_; }
    NanoSeconds getChildrenTime() const { return childrenTime_; }
    NanoSeconds getChildrenCpuTime() const { return childrenCpuTime_; }
    NanoSeconds getSuspendedCpuTime() const { return suspendedCpuTime_; }
    NanoSeconds getIdleTime() const { return idleTime_; }
    // The thread's allocated bytes at entry or resume; negative: not measured.
    int64_t getEntryAllocation() const { return entryAllocation_; }
    void setEntryAllocation(int64_t bytes) { entryAllocation_ = bytes; }
    int64_t getAllocatedBytes() const { return allocatedBytes_; }
    void setAllocatedBytes(int64_t bytes) { allocatedBytes_ = bytes; }
    int64_t getChildrenAllocatedBytes() const { return childrenAllocatedBytes_; }
    // Adds what the thread allocated since the remembered value (nothing when
    // either value is unknown).
    void addAllocationSince(int64_t bytes) {
        if (bytes >= 0 && entryAllocation_ >= 0) allocatedBytes_ += bytes - entryAllocation_;
    }
    uint32_t getAttachmentCount();
    uint64_t getCustomServiceReference() const { return customServiceReference_; }
    void setCustomServiceReference(uint64_t reference) { customServiceReference_ = reference; }
    Attachment* getSqlAttachment() const { return sqlAttachment_; }
    Attachment* getWebRequestAttachment() const { return webRequestAttachment_; }

    // The use count of holders outside the sub-path.
    uint8_t getUseCount() const { return useCount_.load(std::memory_order_acquire); }
    void addUse() { useCount_.fetch_add(1, std::memory_order_acq_rel); }
    void removeUse() { useCount_.fetch_sub(1, std::memory_order_acq_rel); }

    // The state block: single values read and written atomically, marks
    // changed by atomic bit operations (the owner and the sender both mark).
    Type getType() const { return type_.load(std::memory_order_relaxed); }
    void setType(Type type) { type_.store(type, std::memory_order_relaxed); }
    uint16_t getDepth() const { return depth_.load(std::memory_order_relaxed); }
    void setDepth(uint16_t depth) { depth_.store(depth, std::memory_order_relaxed); }
    int32_t getIndex() const { return index_.load(std::memory_order_relaxed); }
    void setIndex(int32_t index) { index_.store(index, std::memory_order_relaxed); }
    uint8_t getStateMarks() const { return stateMarks_.load(std::memory_order_acquire); }
    void setStateMarks(uint8_t marks) { setBits(stateMarks_, marks); }
    void clearStateMarks(uint8_t marks) {
        stateMarks_.fetch_and(static_cast<uint8_t>(~marks), std::memory_order_acq_rel);
    }
    uint8_t getCallMarks() const { return callMarks_.load(std::memory_order_acquire); }
    void setCallMarks(uint8_t marks) { setBits(callMarks_, marks); }
    void clearCallMarks(uint8_t marks) {
        callMarks_.fetch_and(static_cast<uint8_t>(~marks), std::memory_order_acq_rel);
    }
    bool hasLink();

    // The sub-path's node list.
    Node* getNext() const { return next_; }
    Node* getPrevious() const { return previous_; }
    void setNext(Node* next) { next_ = next; }
    void setPrevious(Node* previous) { previous_ = previous; }

    // "Unknown", "Method", "Link", "Logging", "Exception", "Aggr." or "Undefined".
    static const char* typeName(uint8_t type);

private:
    void encodeHeader(NodeEncoding& context);
    void encodeMethodNode(NodeEncoding& context);
    // The method node's attachments that have content, last to first.
    void encodeAttachments(NodeEncoding& context);
    void encodeLinkNode(NodeEncoding& context);
    bool testAndSetSent(uint8_t mark);

    // Marks that are set already cost no locked instruction.
    static void setBits(std::atomic<uint8_t>& word, uint8_t bits) {
        if ((word.load(std::memory_order_relaxed) & bits) != bits) word.fetch_or(bits, std::memory_order_acq_rel);
    }
    // Requires: lock_ held.
    void storeAttachment(ATTACHMENT_ID id, Attachment* attachment) KESTROVA_REQUIRES(lock_);
    // The serial-number and entry-only checks of adding; logs the refusal.
    bool mayAdd(Correlation& engine, SubPath& path, Attachment* attachment, bool entryCheck);

    Node* next_;
    Node* previous_;
    MethodId methodId_;
    uint16_t methodFlags_;
    uint16_t methodCategory_;
    SerialNo serialNo_;
    SensorId linkSensorId_;
    std::atomic<bool> exited_;
    std::atomic<uint8_t> useCount_;
    Node* parent_;
    NanoSeconds entryTime_;
    NanoSeconds suspensionCpuStart_;
    NanoSeconds suspensionWallStart_;
    // A suspension is open (its times may be unknown, -1).
    bool suspended_;
    std::atomic<NanoSeconds> duration_;
    NanoSeconds entryCpuTime_;
    NanoSeconds cpuDuration_;
    NanoSeconds childrenTime_;
    NanoSeconds childrenCpuTime_;
    NanoSeconds suspendedCpuTime_;
    NanoSeconds idleTime_;
    NanoSeconds suspensionSelfTime_;
    NanoSeconds waitTime_;
    NanoSeconds syncTime_;
    int64_t entryAllocation_;
    int64_t allocatedBytes_;
    int64_t childrenAllocatedBytes_;
    util::SpinLock lock_;
    uint32_t attachmentsAdded_ KESTROVA_GUARDED_BY(lock_);
    uint32_t attachmentCount_ KESTROVA_GUARDED_BY(lock_);
    ATTACHMENT_ID attachmentIds_[MAXIMUM_ATTACHMENTS] KESTROVA_GUARDED_BY(lock_);
    Attachment* attachments_[MAXIMUM_ATTACHMENTS] KESTROVA_GUARDED_BY(lock_);
    uint64_t customServiceReference_;

    Link* link_ KESTROVA_GUARDED_BY(lock_);
    std::atomic<int32_t> index_;
    std::atomic<uint16_t> depth_;
    std::atomic<Type> type_;
    std::atomic<uint8_t> stateMarks_;
    std::atomic<uint8_t> callMarks_;
    std::atomic<uint8_t> sentMarks_;

    Attachment* sqlAttachment_;
    Attachment* webRequestAttachment_;
    std::unique_ptr<std::vector<uint32_t>> childIndexes_;
    AggregationResult aggregationResult_;
    std::unique_ptr<NodeAggregationStatistics> aggregationStatistics_;
};

}  // namespace correlation
