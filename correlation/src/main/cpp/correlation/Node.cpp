/*
 * Keeps the record of one call-tree node: its times, marks, attachments and link. At the exit
 * calculateNodeData closes the node's times and adds them to the parent's sums, so children have
 * to close before their parent. Attachments come in through addAttachment or moveAttachments, and
 * onAttachmentAdded turns their ids into state marks that aggregate and allowsMissingExit later
 * consult. aggregate then marks the node as changed content, as an aggregation root or as done.
 * releaseContent hands the attachments back to the sub-path and has to come before recycle, which
 * merely forgets their pointers.
 */
#include "correlation/Node.h"

#include <cinttypes>

#include "correlation/Correlation.h"
#include "correlation/Link.h"
#include "correlation/SubPath.h"
#include "correlation/aggregation/AggregationRule.h"
#include "correlation/aggregation/AggregationStatistics.h"
#include "correlation/aggregation/Aggregator.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/HostnameProcessor.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace correlation {

// The marks need their values before reset runs, because reset reads sentMarks_ to keep its two
// top bits; starting from 0 makes those bits 0 in a new node.
Node::Node() : link_(nullptr), index_(-1), depth_(0), type_(Unknown), stateMarks_(0), callMarks_(0), sentMarks_(0) {
    reset();
}

Node::~Node() { delete link_; }

void Node::recycle() {
    // The link has to be deleted before reset, which overwrites the pointer without freeing it.
    delete link_;
    link_ = nullptr;
    reset();
}

// Times use -1 for "not known" while sums start at 0, so that later additions need no first-time
// case. Of the sent marks the two top bits survive: 0x85 becomes 0x80, so the node writes its
// once-only data again after reuse.
void Node::reset() {
    next_ = nullptr;
    previous_ = nullptr;
    methodId_ = 0;
    methodFlags_ = 0;
    methodCategory_ = 0;
    serialNo_ = 0;
    linkSensorId_ = -1;
    exited_.store(false, std::memory_order_relaxed);
    useCount_.store(0, std::memory_order_relaxed);
    parent_ = nullptr;
    // calculateNodeData tests for this -1 to tell that the entry was not recorded.
    entryTime_ = -1;
    suspensionCpuStart_ = -1;
    suspensionWallStart_ = -1;
    suspended_ = false;
    duration_.store(-1, std::memory_order_relaxed);
    entryCpuTime_ = -1;
    cpuDuration_ = -1;
    childrenTime_ = 0;
    childrenCpuTime_ = 0;
    suspendedCpuTime_ = 0;
    idleTime_ = 0;
    suspensionSelfTime_ = 0;
    waitTime_ = 0;
    syncTime_ = 0;
    entryAllocation_ = -1;
    allocatedBytes_ = 0;
    childrenAllocatedBytes_ = 0;
    customServiceReference_ = 0;
    sqlAttachment_ = nullptr;
    webRequestAttachment_ = nullptr;
    childIndexes_.reset();
    aggregationResult_ = AggregationResult();
    aggregationStatistics_.reset();
    attachmentsAdded_ = 0;
    attachmentCount_ = 0;
    for (uint32_t i = 0; i < MAXIMUM_ATTACHMENTS; ++i) {
        attachmentIds_[i] = 0;
        attachments_[i] = nullptr;
    }
    link_ = nullptr;
    index_.store(-1, std::memory_order_relaxed);
    depth_.store(0, std::memory_order_relaxed);
    type_.store(Unknown, std::memory_order_relaxed);
    stateMarks_.store(0, std::memory_order_relaxed);
    callMarks_.store(0, std::memory_order_relaxed);
    // Bits 6 and 7 of the sent marks are passed on unchanged.
    sentMarks_.store(sentMarks_.load(std::memory_order_relaxed) & 0xC0, std::memory_order_relaxed);
}

// The duration is plain wall time, with idle time still in it, whereas suspended CPU time is taken
// out of the CPU duration. A suspension therefore has to be ended before this call for its CPU
// time to be deducted.
void Node::calculateNodeData(Correlation&, Node* parent, NanoSeconds exitTime, NanoSeconds exitCpuTime) {
    const NanoSeconds entryTimeNs = entryTime_;
    KESTROVA_REQUIRE_STATE_TEXT(entryTimeNs >= 0, "entryTimeNs >= 0");
    const NanoSeconds duration = exitTime - entryTime_;
    duration_.store(duration, std::memory_order_relaxed);
    if (parent != nullptr) parent->childrenTime_ += duration;
    // With either CPU reading unknown the CPU duration stays unknown, and the parent's CPU sum is
    // left as it is rather than lowered by the -1.
    if (exitCpuTime < 0 || entryCpuTime_ < 0) {
        cpuDuration_ = -1;
    } else {
        // The result is held between 0 and the wall duration, since the two clocks need not agree.
        // With CPU times 200 at entry and 900 at exit, 100 suspended and a duration of 500, the
        // difference of 600 is cut to 500.
        NanoSeconds cpu = exitCpuTime - entryCpuTime_ - suspendedCpuTime_;
        if (cpu < 0) cpu = 0;
        if (cpu > duration) cpu = duration;
        cpuDuration_ = cpu;
        if (parent != nullptr) parent->childrenCpuTime_ += cpuDuration_;
    }
    // allocatedBytes_ covers the node alone, unlike the duration, which already includes the
    // children, so the children's bytes are added to pass on the whole subtree: 100 own and 40
    // from children give the parent 140. This needs the children to be closed first.
    if (parent != nullptr) parent->childrenAllocatedBytes_ += allocatedBytes_ + childrenAllocatedBytes_;
}

// Whether a suspension is open is kept apart from its start times: without
// CPU times (the default) the CPU start is -1 for every suspension.
bool Node::startSuspension(NanoSeconds wallTime, NanoSeconds cpuTime) {
    // A second start is refused and the first start times stay, so nested suspensions count once,
    // from the outermost start to the first end.
    if (suspended_) return false;
    suspended_ = true;
    suspensionCpuStart_ = cpuTime;
    suspensionWallStart_ = wallTime;
    return true;
}

bool Node::endSuspension(NanoSeconds wallTime, NanoSeconds cpuTime) {
    if (!suspended_) return false;
    // The two clocks are summed independently: with CPU times unknown at -1, the idle time still
    // grows. Repeated suspensions add up.
    if (cpuTime >= 0 && suspensionCpuStart_ >= 0) suspendedCpuTime_ += cpuTime - suspensionCpuStart_;
    if (wallTime >= 0 && suspensionWallStart_ >= 0) idleTime_ += wallTime - suspensionWallStart_;
    suspended_ = false;
    suspensionCpuStart_ = -1;
    suspensionWallStart_ = -1;
    return true;
}

// Negative times become 0 before they reach addTimes. A node whose own time is still -1 thereby
// gets a known time of 0, even when nothing was contributed.
void Node::extendTimes(NanoSeconds elapsed, NanoSeconds cpu) { addTimes(elapsed < 0 ? 0 : elapsed, cpu < 0 ? 0 : cpu); }

// The reference stays valid until reset frees the block, so it must not be kept beyond the node's
// return to the pool.
NodeAggregationStatistics& Node::ensureAggregationStatistics() {
    if (!aggregationStatistics_) aggregationStatistics_.reset(new NodeAggregationStatistics());
    return *aggregationStatistics_;
}

// A node without an aggregator, not marked relevant, or decided as NotAggregated falls through to
// the end and is marked as changed content. The other decisions return early, with either the root
// or the done mark set.
void Node::aggregate(Correlation& engine, SubPath& path) {
    if ((getStateMarks() & STATE_DONE) != 0) return;
    Aggregator* aggregator = path.getAggregator(engine);
    if (aggregator != nullptr && (getStateMarks() & STATE_AGGREGATION_RELEVANT) != 0) {
        AggregationResult result;
        aggregator->aggregate(engine, this, result);
        KESTROVA_ASSERT_TEXT(result.action != AggregationResult::Unprocessed,
                             "result.getAction()!=Aggregator::Result::Unprocessed");
        switch (result.action) {
            case AggregationResult::NotAggregated:
                break;
            case AggregationResult::StartAggregation:
                // A rule without initial content makes the node a root straight away. Otherwise
                // the rule has to accept the node's content first; if it declines, the node is
                // done instead of becoming a root that later nodes could merge into.
                if (!result.rule->hasInitialContent() || result.rule->processInitialContent(engine, path, this)) {
                    setStateMarks(STATE_AGGREGATION_ROOT);
                } else {
                    setStateMarks(STATE_DONE);
                }
                return;
            case AggregationResult::Aggregating: {
                Node* root = result.aggregationNode;
                // Merging needs a different node that carries the root mark, as a node folded into
                // itself would count its own content twice. If the check fails the content is not
                // merged, but the node is marked done all the same.
                if (root != nullptr && root != this && (root->getStateMarks() & STATE_AGGREGATION_ROOT) != 0) {
                    result.rule->processContent(engine, path, root, this);
                } else {
                    KESTROVA_LOGF(engine.getLog(), util::Log::LOG_WARNING,
                                  "Aggregation: Aggregation Node is not in aggregation state or is the same as Current "
                                  "node. %s",
                                  path.toString().c_str());
                }
                setStateMarks(STATE_DONE);
                return;
            }
            case AggregationResult::Rejected:
                setStateMarks(STATE_DONE);
                return;
            default:
                util::detail::throwAssertionError("result.getAction()==Aggregator::Result::Aggregating",
                                                  __PRETTY_FUNCTION__, __FILE__, __LINE__);
        }
    }
    setStateMarks(STATE_CONTENT_CHANGED);
}

// An unknown own time is replaced, a known one is added to: -1 and 300 give 300, 500 and 300 give
// 800. The arguments are not checked, so an unknown -1 would turn 500 into 499; extendTimes
// filters that out. The load and the store are separate steps, so one thread at a time may add.
void Node::addTimes(NanoSeconds duration, NanoSeconds cpuDuration) {
    const NanoSeconds current = duration_.load(std::memory_order_relaxed);
    duration_.store(current == -1 ? duration : current + duration, std::memory_order_relaxed);
    cpuDuration_ = cpuDuration_ == -1 ? cpuDuration : cpuDuration_ + cpuDuration;
}

void Node::closeWithoutExit() {
    const Type type = getType();
    // isFinished wants a known duration from a method node, so 0 takes the place of -1. It is
    // stored before setExited, whose release store makes it visible to a thread that sees the node
    // as exited.
    if (type == Method || type == Aggregated) duration_.store(0, std::memory_order_relaxed);
    setExited(true);
}

// A null link leaves the present link and its marks in place. A new link must not be the one
// already held, because the old one is deleted before the pointer is taken over.
void Node::setLink(Link* link, bool synchronous) {
    if (link == nullptr) return;
    util::LockGuard guard(lock_);
    delete link_;
    link_ = link;
    setStateMarks(STATE_CONTENT_CHANGED);
    if (synchronous) {
        clearCallMarks(CALL_ASYNC_LINK);
    } else {
        setCallMarks(CALL_ASYNC_LINK);
    }
}

Attachment* Node::getAttachment(ATTACHMENT_ID id) {
    util::LockGuard guard(lock_);
    const uint32_t count = attachmentCount_ < MAXIMUM_ATTACHMENTS ? attachmentCount_ : MAXIMUM_ATTACHMENTS;
    for (uint32_t i = 0; i < count; ++i) {
        // An entry emptied by removeAttachment keeps its id, so the pointer is tested too and the
        // search goes on to a later entry of the same kind.
        if (attachmentIds_[i] == id && attachments_[i] != nullptr) return attachments_[i];
    }
    return nullptr;
}

uint32_t Node::getAttachmentCount() {
    util::LockGuard guard(lock_);
    // Counts used entries, including those emptied by removeAttachment: after three additions and
    // one removal it is still 3, and it drops to 0 once no attachment is left.
    return attachmentCount_;
}

bool Node::mayAdd(Correlation& engine, SubPath& path, Attachment* attachment, bool entryCheck) {
    const SerialNo attachmentSerial = attachment->getSerialNo();
    // A serial number of 0 on either side means there is nothing to compare, and it skips the
    // entry-only check as well.
    if (serialNo_ == 0 || attachmentSerial == 0) return true;
    if (entryCheck && attachment->isEntryOnly()) {
        // mayWarn decides about the log line alone; the attachment is refused either way.
        if (engine.mayWarn()) {
            engine.getLog()->logf(
                util::Log::LOG_WARNING,
                "Not adding attachment %s SerialNo %d as it may only be added as an entry attachment. %s",
                attachment->getName(), static_cast<int>(attachmentSerial), path.toString().c_str());
        }
        return false;
    }
    if (attachmentSerial != serialNo_) {
        if (engine.mayWarn()) {
            engine.getLog()->logf(
                util::Log::LOG_WARNING,
                "Not adding attachment of type %s as its SerialNo %d differs from Nodes SerialNo %d. %s",
                attachment->getName(), static_cast<int>(attachmentSerial), static_cast<int>(serialNo_),
                path.toString().c_str());
        }
        return false;
    }
    return true;
}

// Does no bounds check: both callers compare attachmentCount_ with MAXIMUM_ATTACHMENTS under the
// same lock before they call.
void Node::storeAttachment(ATTACHMENT_ID id, Attachment* attachment) {
    attachmentIds_[attachmentCount_] = id;
    attachments_[attachmentCount_] = attachment;
    ++attachmentCount_;
    ++attachmentsAdded_;
}

bool Node::addAttachment(Correlation& engine, SubPath& path, Attachment* attachment, bool entryCheck) {
    if (attachment == nullptr) return false;
    const ATTACHMENT_ID id = attachment->getId();
    if (!mayAdd(engine, path, attachment, entryCheck)) return false;
    onAttachmentAdded(engine, attachment, id);
    {
        util::LockGuard guard(lock_);
        if (attachmentCount_ >= MAXIMUM_ATTACHMENTS) return false;
        storeAttachment(id, attachment);
    }
    setStateMarks(STATE_HAS_ATTACHMENTS | STATE_CONTENT_CHANGED);
    path.setState(SubPath::CONTENT_CHANGED);
    return true;
}

// Empties the pending table whatever happens to its entries: an attachment is either stored in the
// node or queued for release on the path. With 15 entries used and three acceptable ones pending,
// the first is stored and two are queued. The return value is true in both cases, so it says
// nothing about refusals.
bool Node::moveAttachments(Correlation& engine, SubPath& path, PendingAttachments& pending, bool entryCheck) {
    const uint32_t count = pending.count < MAXIMUM_ATTACHMENTS ? pending.count : MAXIMUM_ATTACHMENTS;
    for (uint32_t i = 0; i < count; ++i) {
        Attachment* attachment = pending.attachments[i];
        pending.attachments[i] = nullptr;
        if (attachment == nullptr) continue;
        bool stored = false;
        if (mayAdd(engine, path, attachment, entryCheck)) {
            // The lock is taken per entry and dropped again before onAttachmentAdded or the path
            // is called, which keeps the spin lock short.
            util::LockGuard guard(lock_);
            if (attachmentCount_ < MAXIMUM_ATTACHMENTS) {
                storeAttachment(pending.ids[i], attachment);
                stored = true;
            }
        }
        if (stored) {
            onAttachmentAdded(engine, attachment, pending.ids[i]);
        } else {
            path.queueAttachmentRelease(attachment);
        }
    }
    pending.added = 0;
    pending.count = 0;
    setStateMarks(STATE_HAS_ATTACHMENTS | STATE_CONTENT_CHANGED);
    path.setState(SubPath::CONTENT_CHANGED);
    return true;
}

// Looks at the id alone, so it can also refill an entry that removeAttachment emptied. The former
// attachment is not released here; the caller has to see to it.
bool Node::replaceAttachment(ATTACHMENT_ID id, Attachment* attachment) {
    util::LockGuard guard(lock_);
    const uint32_t count = attachmentCount_ < MAXIMUM_ATTACHMENTS ? attachmentCount_ : MAXIMUM_ATTACHMENTS;
    for (uint32_t i = 0; i < count; ++i) {
        if (attachmentIds_[i] == id) {
            attachments_[i] = attachment;
            return true;
        }
    }
    return false;
}

bool Node::removeAttachment(const Attachment* attachment) {
    if (attachment == nullptr) return false;
    util::LockGuard guard(lock_);
    const uint32_t count = attachmentCount_ < MAXIMUM_ATTACHMENTS ? attachmentCount_ : MAXIMUM_ATTACHMENTS;
    bool removed = false;
    uint32_t live = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Just the first matching entry is emptied, while the loop runs on to count what is left.
        if (!removed && attachments_[i] == attachment) {
            attachments_[i] = nullptr;
            removed = true;
        }
        if (attachments_[i] != nullptr) ++live;
    }
    if (!removed) return false;
    if (sqlAttachment_ == attachment) sqlAttachment_ = nullptr;
    if (webRequestAttachment_ == attachment) webRequestAttachment_ = nullptr;
    // Entries are not moved together, so an emptied one is not reused by storeAttachment while
    // others remain: a table with 16 used entries stays full after one removal. When the last
    // attachment goes, both counters restart at 0.
    if (live == 0) {
        attachmentCount_ = 0;
        attachmentsAdded_ = 0;
    }
    return true;
}

// Some ids set the relevance mark by themselves, others need the fitting node type: id 20 marks an
// Exception node but not a Method node. The type therefore has to be set before attachments are
// added.
void Node::onAttachmentAdded(Correlation& engine, Attachment* attachment, ATTACHMENT_ID id) {
    const Type type = getType();
    if ((id == 27 || id == 28) && (getStateMarks() & STATE_DATABASE) == 0) {
        setStateMarks(STATE_AGGREGATION_RELEVANT | STATE_DATABASE);
    } else if (id == 33 && (getStateMarks() & STATE_CUSTOM_SERVICE) == 0) {
        setStateMarks(STATE_AGGREGATION_RELEVANT | STATE_CUSTOM_SERVICE);
    }
    if ((getStateMarks() & STATE_AGGREGATION_RELEVANT) == 0 &&
        ((id == 20 && type == Exception) || (id == 21 && type == Logging) || (id == 90 && type == Method))) {
        setStateMarks(STATE_AGGREGATION_RELEVANT);
    }
    if (engine.isHostnameProcessingOn() && attachment->isResolutionPending()) setStateMarks(STATE_RESOLVE_HOSTNAME);
    if (engine.getSettings().enableSqlNormalization && id == 27) {
        sqlAttachment_ = attachment;
    } else if (id == 22) {
        webRequestAttachment_ = attachment;
    }
}

// A node that is not relevant for aggregation may miss its exit. Otherwise the attachment with id
// 28 can refuse, and the one with id 27 is asked too, but only while node aggregation is on.
// getAttachment has released the node's lock before the attachment's own lock is taken.
bool Node::allowsMissingExit(Correlation& engine) {
    if ((getStateMarks() & STATE_AGGREGATION_RELEVANT) == 0) return true;
    Attachment* pool = getAttachment(28);
    if (pool != nullptr) {
        pool->lock();
        const bool allowed = pool->allowsMissingExit();
        pool->unlock();
        if (!allowed) return false;
    }
    Attachment* sql = getAttachment(27);
    if (sql != nullptr && engine.isNodeAggregationOn()) {
        sql->lock();
        const bool allowed = sql->allowsMissingExit();
        sql->unlock();
        return allowed;
    }
    return true;
}

void Node::processHostnames(Correlation& engine, HostnameProcessor& processor) {
    util::LockGuard guard(lock_);
    const uint32_t count = attachmentCount_ < MAXIMUM_ATTACHMENTS ? attachmentCount_ : MAXIMUM_ATTACHMENTS;
    for (uint32_t i = 0; i < count; ++i) {
        Attachment* attachment = attachments_[i];
        if (attachment != nullptr && attachment->getHostnameFieldId() != Attachment::NO_HOSTNAME_FIELD) {
            // The processor's result is dropped on purpose, so one attachment's outcome does not
            // stop the pass over the others.
            static_cast<void>(processor.processAttachment(engine, attachment));
        }
    }
}

// Moves the attachments and the link into locals under the lock and gives them up after it, so
// neither the path's release nor the link's destructor runs inside the spin lock. The node is
// already empty by then, and a repeated call returns at once without releasing anything twice.
void Node::releaseContent(Correlation& engine, SubPath& path) {
    Attachment* released[MAXIMUM_ATTACHMENTS];
    uint32_t count = 0;
    Link* link = nullptr;
    {
        util::LockGuard guard(lock_);
        if (attachmentsAdded_ == 0 && link_ == nullptr) return;
        if (attachmentsAdded_ != 0) {
            count = attachmentCount_ < MAXIMUM_ATTACHMENTS ? attachmentCount_ : MAXIMUM_ATTACHMENTS;
            for (uint32_t i = 0; i < count; ++i) {
                released[i] = attachments_[i];
                attachments_[i] = nullptr;
            }
            attachmentCount_ = 0;
            attachmentsAdded_ = 0;
        }
        link = link_;
        link_ = nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (released[i] != nullptr) path.releaseAttachment(engine, released[i]);
    }
    delete link;
}

bool Node::hasLink() {
    util::LockGuard guard(lock_);
    return link_ != nullptr;
}

// Takes the raw number rather than a Type, so a value outside the enumeration, such as 5, yields
// "Undefined".
const char* Node::typeName(uint8_t type) {
    switch (type) {
        case Unknown:
            return "Unknown";
        case Method:
            return "Method";
        case LinkNode:
            return "Link";
        case Logging:
            return "Logging";
        case Exception:
            return "Exception";
        case Aggregated:
            return "Aggr.";
        default:
            return "Undefined";
    }
}

std::string Node::toString(Correlation& engine) {
    std::string text = "NODE: ";
    uint8_t type;
    uint16_t depth;
    uint8_t state;
    uint8_t call;
    int32_t linkId = -1;
    std::string attachmentNames;
    uint32_t added;
    {
        type = getType();
        depth = getDepth();
        state = getStateMarks();
        call = getCallMarks();
        // The names are copied under the lock because releaseContent may empty the entries from
        // another thread; the text itself is put together after the lock is dropped.
        util::LockGuard guard(lock_);
        added = attachmentsAdded_;
        const uint32_t count = attachmentCount_ < MAXIMUM_ATTACHMENTS ? attachmentCount_ : MAXIMUM_ATTACHMENTS;
        for (uint32_t i = 0; i < count; ++i) {
            if (attachments_[i] != nullptr) attachmentNames += std::string(attachments_[i]->getName()) + " ";
        }
    }
    const bool timesKnown = getDuration() != -1 || cpuDuration_ != -1;
    if (type == Method && timesKnown) text += "FINISHED ";
    // The top four bits of the flags are compared as one number: 0x1003 gives 1 and prints "SDK",
    // 0x2000 gives 2 and does not. The two low bits are read separately further down, so 0x1003
    // also prints art and async as true.
    if ((methodFlags_ >> 12) == 1) text += "SDK ";
    text += typeName(type);
    text += " depth(" + std::to_string(depth) + ") serialNo(" + std::to_string(serialNo_) + ") unused(" +
            trueFalse((state & STATE_DONE) != 0) + ") ";
    if (type == LinkNode) {
        text += std::string("Type(") + ((call & CALL_ASYNC_LINK) != 0 ? "ASYNC" : "SYNC") + ") AggrSubNode(" +
                trueFalse((call & CALL_AGGREGATED_SUB_NODE) != 0) + ") LinkId(" + std::to_string(linkId) + ")";
    } else {
        if (added != 0) text += "Attachments(" + attachmentNames + ") ";
        if (timesKnown) {
            text += "durationUs(" + std::to_string(nanosToMicros(getDuration())) + ") cpuDurationUs(" +
                    std::to_string(nanosToMicros(cpuDuration_));
            // The CPU value's bracket is still open here. The optional allocation part closes it
            // and opens its own, and the next line closes whichever is last.
            if (entryAllocation_ != -1) text += ") threadAllocBytes(" + std::to_string(allocatedBytes_);
            text += ") ";
        }
        text += std::string("aggr[excl(") + trueFalse((call & CALL_EXCLUDED) != 0) + ") info(" +
                trueFalse((state & STATE_AGGREGATION_RELEVANT) != 0) + ") root(" +
                trueFalse((state & STATE_AGGREGATION_ROOT) != 0) + ") fin(" + trueFalse((call & CALL_FINAL) != 0) +
                ")] method[" + engine.describeMethod(methodId_) +
                ", cat=" + Correlation::methodCategoryName(methodCategory_) + ", art(" +
                trueFalse((methodFlags_ & 1) != 0) + "), async(" + trueFalse((methodFlags_ & 2) != 0) + ")]";
    }
    text += std::string(" contentChged(") + trueFalse((state & STATE_CONTENT_CHANGED) != 0) + ") ";
    if (childIndexes_) {
        text += "ChildIdx(";
        for (uint32_t index : *childIndexes_) text += std::to_string(index) + " ";
        text += ")";
    }
    return text;
}

std::string Node::timesToString() const {
    // Self time is the CPU duration less the children's, but not below 0: 700 less 300 gives 400,
    // while 200 less 250 gives 0. An unknown CPU duration of -1 also prints as 0, whereas an
    // unknown wall duration is printed as -1.
    const NanoSeconds cpuSelf = cpuDuration_ - childrenCpuTime_ > 0 ? cpuDuration_ - childrenCpuTime_ : 0;
    return "NODETIMES[durationNs(" + std::to_string(getDuration()) + "),cpuSelfduration(" + std::to_string(cpuSelf) +
           "),idleTimeNs(" + std::to_string(idleTime_) + "),waitTimeNs(" + std::to_string(waitTime_) + "),syncTimeNs(" +
           std::to_string(syncTime_) + "),suspensionSelfTimeNs(" + std::to_string(suspensionSelfTime_) + ")]";
}

}  // namespace correlation
