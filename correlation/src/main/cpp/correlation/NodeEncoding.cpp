// Writing a node into a sub-path message.
#include <algorithm>
#include <cinttypes>
#include <sstream>

#include "correlation/Correlation.h"
#include "correlation/Link.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/aggregation/AggregationStatisticsEncoder.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/EncoderScratch.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/FormatString.h"
#include "util/HashableString.h"
#include "util/LockGuard.h"
#include "util/NotSupportedException.h"
#include "util/ThrowWithLocation.h"

namespace correlation {

// Writing one node message: the typed encoder, the context the attachments
// and the link write through, the send context and the debug text (null when off).
struct NodeEncoding {
    Correlation& engine;
    SubPath& path;
    // Refers to a local of Node::encode, as the debug text refers to the scratch, so a
    // NodeEncoding must not outlive that call.
    protostream::protocols::messages::NodeMessageEncoder& encoder;
    NodeMessageEncoder attachmentContext;
    agent::communication::SendContext& sendContext;
    EncoderScratch& scratch;
    std::string* debugText;
    bool complete;
};

// Returns true only to the call that finds the mark unset, so a condition ending in this call lets
// its field into one message only. The test and the set are two separate atomic steps: the answer
// is exact as long as one thread at a time writes the node.
bool Node::testAndSetSent(uint8_t mark) {
    if ((sentMarks_.load(std::memory_order_relaxed) & mark) != 0) return false;
    sentMarks_.fetch_or(mark, std::memory_order_relaxed);
    return true;
}

bool Node::hasInvalidTimes() const {
    if (getType() != Method) return false;
    // CPU time that the children already account for is taken off, and the result is held at 0 so
    // that a larger children's sum cannot hide an excess in the other parts. Example: duration
    // 100, CPU 90, children 30, sync 20, wait 30 gives 60 + 20 + 30 = 110, more than 100, so the
    // times are invalid. An exact match is valid.
    const NanoSeconds cpuSelf = std::max<NanoSeconds>(0, cpuDuration_ - childrenCpuTime_);
    return getDuration() < cpuSelf + syncTime_ + waitTime_ + idleTime_ + suspensionSelfTime_;
}

// Returns whether the node was complete, not whether something was written: an unfinished method
// node is written and still gives false, while a link node that is unfinished or has no link gives
// false with nothing written.
bool Node::encode(Correlation& engine, SubPath& path, protostream::protocols::messages::SubPathMessageEncoder& message,
                  agent::communication::SendContext& sendContext, EncoderScratch& scratch) {
    std::string* debugText = scratch.getDebugText();
    const Type type = getType();
    // Read once and handed on, so that all parts of this message agree even if the node completes
    // while it is being written.
    const bool complete = (getCallMarks() & CALL_COMPLETE) != 0;
    // This test and the type check come before startNodes(), so a refused node leaves no
    // half-begun entry in the message.
    if (type == LinkNode && (!complete || !hasLink())) return false;
    if (type != Method && type != Logging && type != Exception && type != Aggregated && type != LinkNode) {
        KESTROVA_THROW(util::NotSupportedException, "Node type not supported.");
    }
    // Cleared before the content is read: a change marked during the writing stays marked instead
    // of being wiped afterwards.
    clearStateMarks(STATE_CONTENT_CHANGED);
    protostream::protocols::messages::NodeMessageEncoder encoder = message.startNodes();
    NodeEncoding context{
        engine,      path,    encoder,   NodeMessageEncoder{&engine, &path, this, &encoder, complete, debugText},
        sendContext, scratch, debugText, complete};
    if (type == LinkNode) {
        encodeLinkNode(context);
    } else {
        encodeMethodNode(context);
    }
    encoder.finish();
    if (debugText != nullptr) *debugText += "\n";
    return complete;
}

void Node::encodeHeader(NodeEncoding& context) {
    protostream::protocols::messages::NodeMessageEncoder& encoder = context.encoder;
    const uint16_t depth = getDepth();
    // -1 stands for unknown, when either CPU reading is missing. Example: 5,000,000 ns at entry
    // against 2,000,000 ns for the path's first node gives 3,000,000 ns, written as 3000
    // microseconds. A negative difference is left out like an unknown one.
    const NanoSeconds elapsedCpu = entryCpuTime_ < 0 || context.path.getFirstNodeCpuTime() < 0
                                       ? -1
                                       : entryCpuTime_ - context.path.getFirstNodeCpuTime();
    // Only looked at here, because both the debug text and the encoder depend on the answer; the
    // mark is set after the timestamp has been written.
    const bool timestampDue = (sentMarks_.load(std::memory_order_relaxed) & SENT_TIMESTAMP) == 0;
    if (context.debugText != nullptr) {
        std::string& text = *context.debugText;
        text += util::formatString(" IDX:%3u depth(%u)  ", static_cast<unsigned>(getIndex()), depth);
        // Pads to five characters so the columns line up: depth 0 gives one star and four spaces,
        // depth 4 and deeper give five stars.
        const unsigned stars = std::min<unsigned>(depth + 1u, 5u);
        text += std::string(stars, '*') + std::string(5 - stars, ' ');
        text += util::formatString("%-9s ", typeName(getType()));
        if (timestampDue) {
            text += util::formatString("entryTimeUs(%" PRId64 ")", nanosToMicros(entryTime_));
            if (elapsedCpu >= 0)
                text += util::formatString(" elapsedCpuTimeUs(%" PRId64 ")", nanosToMicros(elapsedCpu));
        }
        text += " ";
    }
    encoder.writeIndex(getIndex()).writeType(getType());
    if (timestampDue) {
        encoder.writeTimestamp(nanosToMicros(entryTime_));
        if (elapsedCpu >= 0) encoder.writeElapsedCpuTime(nanosToMicros(elapsedCpu));
        testAndSetSent(SENT_TIMESTAMP);
    }
    encoder.writeDepth(depth);
    // Has no sent mark, unlike the timestamp, so it is repeated in each message of this node while
    // it is positive.
    if (suspensionSelfTime_ > 0) encoder.writeSuspensionSelfTime(nanosToMicros(suspensionSelfTime_));
}

void Node::encodeMethodNode(NodeEncoding& context) {
    protostream::protocols::messages::NodeMessageEncoder& encoder = context.encoder;
    std::string* text = context.debugText;
    encodeHeader(context);
    // The mark is set only along with a nonzero id, so an id that becomes known after the first
    // message still goes out.
    if (methodId_ != 0 && (getCallMarks() & CALL_METHOD_ID_SENT) == 0) {
        encoder.writeMethodId(methodId_);
        setCallMarks(CALL_METHOD_ID_SENT);
        if (text != nullptr) *text += "method(" + context.engine.describeMethod(methodId_) + ") ";
    }
    // One mark covers category, creator and artificial flag, and it is set even when all three are
    // absent. Values must therefore be in place before the node is first written.
    if (testAndSetSent(SENT_STATIC_DATA)) {
        if (methodCategory_ != 0) {
            encoder.writeMethodCategory(methodCategory_);
            if (text != nullptr)
                *text += std::string("category(") + Correlation::methodCategoryName(methodCategory_) + ") ";
        }
        // The creator sits above the low 12 bits and bit 0 is the artificial flag: 0x3001 means
        // creator 3, artificial.
        const int32_t creator = methodFlags_ >> 12;
        if (creator != 0) {
            encoder.writeNodeCreator(creator);
            if (text != nullptr) *text += "creator(" + std::to_string(creator) + ") ";
        }
        if ((methodFlags_ & 1) != 0) {
            encoder.writeArtificial(true);
            if (text != nullptr) *text += "artifical(true) ";
        }
    }
    if (context.complete) {
        const NanoSeconds duration = getDuration();
        // The value is tested before the mark, here and for CPU and idle time, so a missing value
        // does not use up its one chance to be sent.
        if (duration != -1 && testAndSetSent(SENT_DURATION)) {
            encoder.writeDuration(nanosToMicros(duration));
            if (text != nullptr) *text += "durationUs(" + std::to_string(nanosToMicros(duration)) + ") ";
        }
        if (cpuDuration_ >= 0 && testAndSetSent(SENT_CPU_SELF_TIME)) {
            const NanoSeconds cpuSelf = std::max<NanoSeconds>(0, cpuDuration_ - childrenCpuTime_);
            encoder.writeCpuSelfTime(nanosToMicros(cpuSelf));
            if (text != nullptr) *text += "cpuDurationUs(" + std::to_string(nanosToMicros(cpuSelf)) + ") ";
        }
        if (idleTime_ > 0 && testAndSetSent(SENT_IDLE_TIME)) {
            encoder.writeIdleTime(nanosToMicros(idleTime_));
            if (text != nullptr) *text += "idleTimeUs(" + std::to_string(nanosToMicros(idleTime_)) + ") ";
        }
        if (getType() == Method && testAndSetSent(SENT_EXIT_DATA)) {
            if ((getCallMarks() & CALL_EXCEPTION) != 0) {
                encoder.writeExitByException(true);
                if (text != nullptr) *text += "exitedByException(true) ";
            }
            // A negative entry value means there is no allocation figure to report. Otherwise the
            // children's bytes are taken off, down to 0 at the least.
            if (entryAllocation_ >= 0) {
                const int64_t allocated = std::max<int64_t>(0, allocatedBytes_ - childrenAllocatedBytes_);
                encoder.writeThreadAllocatedBytes(allocated);
                if (text != nullptr) *text += "threadAllocBytes(" + std::to_string(allocated) + ") ";
            }
        }
    }
    if (customServiceReference_ != 0) {
        protostream::protocols::messages::attachment::CustomServiceAttachmentMessageEncoder service =
            encoder.startCustomService();
        service.writeServiceId(util::HashableString(std::string(), 0, customServiceReference_));
        service.finish();
        if (text != nullptr) {
            *text += util::formatString("customService(0x%016" PRIx64 ") ", customServiceReference_);
        }
        // Zeroing takes the place of a sent mark, so a reference set later is written again. It
        // must follow the debug text, which still prints the value.
        customServiceReference_ = 0;
    }
    if (aggregationStatistics_) {
        AggregationStatisticsEncoder::encodeNode(
            *aggregationStatistics_, getType() == Method || getType() == Aggregated, context.attachmentContext);
    }
    encodeAttachments(context);
}

void Node::encodeAttachments(NodeEncoding& context) {
    std::string* text = context.debugText;
    std::vector<Attachment*>& snapshot = context.scratch.attachments;
    snapshot.clear();
    {
        // The node's lock covers only the copying of the pointers. It is released before any
        // attachment is locked, so the two locks are not nested here and encoding does not hold up
        // users of the node.
        util::LockGuard guard(lock_);
        const uint32_t count = std::min(attachmentCount_, MAXIMUM_ATTACHMENTS);
        for (uint32_t i = 0; i < count; ++i) {
            if (attachments_[i] != nullptr) snapshot.push_back(attachments_[i]);
        }
    }
    const bool details = context.engine.isDebug(CorrelationDebugLogFlags::ATTACHMENT_PROCESSING);
    // Last to first: they read in table order.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        Attachment* attachment = *it;
        // Held from the content check to the reset of the changed flag, so for code taking the
        // same lock the logged, written and reset states are one.
        attachment->lock();
        try {
            // An attachment that must wait for the finished node is skipped with its changed flag
            // untouched, leaving it for a later message.
            if (attachment->hasContent(context.attachmentContext) &&
                (!attachment->requiresFinishedNode() || context.complete)) {
                // Logged before the write: most kinds empty what they wrote.
                if (text != nullptr) {
                    std::ostringstream fields;
                    if ((details || attachment->isVerboseLogged()) && attachment->toString(context.engine, fields)) {
                        *text += std::string(attachment->getName()) + "[" + fields.str() + "] ";
                    } else if (details) {
                        *text += std::string(attachment->getName()) + "[no logging info implemented] ";
                    } else {
                        *text += std::string(attachment->getName()) + " ";
                    }
                }
                attachment->fillProtostream(context.attachmentContext);
                // Reached only if the write did not throw; after a failure the flag keeps its
                // value.
                attachment->setChanged(false);
            }
        } catch (...) {
            attachment->unlock();
            throw;
        }
        attachment->unlock();
    }
}

void Node::encodeLinkNode(NodeEncoding& context) {
    if (!context.complete) return;
    {
        util::LockGuard guard(lock_);
        // Checked before the header, so a node without a link gets no header fields. The lock is
        // not kept during the header, which is why the pointer is tested again below.
        if (link_ == nullptr) return;
    }
    encodeHeader(context);
    Link* link;
    {
        util::LockGuard guard(lock_);
        // Reading and clearing under one lock hands the link to exactly one taker, which then has
        // to free it.
        link = link_;
        link_ = nullptr;
    }
    if (link != nullptr) {
        // The node gives its link up once written.
        std::unique_ptr<Link> owned(link);
        owned->fillProtostream(context.attachmentContext);
        if (context.debugText != nullptr) {
            const std::string longText = owned->describe();
            *context.debugText += std::string((getCallMarks() & CALL_ASYNC_LINK) != 0 ? "ASYNC" : "SYNC") + ": " +
                                  printableText(longText.data(), longText.size(), 1209) + " ";
        }
        // Must come before the end of this block, where the link is destroyed.
        owned->addTo(OUTGOING_CUSTOM_TAG, context.sendContext);
    }
    // 2 is an asynchronous link, 1 a synchronous one. Written even if the link was gone at the
    // second look, since the header is already out.
    context.encoder.writeLinkType((getCallMarks() & CALL_ASYNC_LINK) != 0 ? 2 : 1);
    // -1 means no sensor id; 0 would be written.
    if (linkSensorId_ != -1) {
        context.encoder.writeSensorId(linkSensorId_);
        if (context.debugText != nullptr) *context.debugText += " sensorId(" + std::to_string(linkSensorId_) + ")";
    }
}

}  // namespace correlation
