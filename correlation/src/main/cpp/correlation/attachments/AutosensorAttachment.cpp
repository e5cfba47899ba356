/*
 * Collects the samples of one node, derives wait and synchronisation times from them and writes
 * them in a compact form. Samples enter through setField or mergeSampleData, and both go through
 * accept, which also keeps the lifetime counts. fillProtostream empties the list, has compress
 * mark what to drop and work out shared frames, and then writes the rest from last to first.
 * Because the counts outlive the list, later times still cover samples that were already written.
 */
#include "correlation/attachments/AutosensorAttachment.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "correlation/AutosensorStatistics.h"
#include "correlation/Correlation.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/aggregation/AggregationStatistics.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow ROWS[] = {
    {0, "0", FieldKind::SAMPLE, 0, FIELD_KEEP, -1, -1, nullptr, 0},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 2;
    kind.name = "AutosensorAttachment";
    kind.nodeMessageField = 25;
    kind.rows = ROWS;
    return kind;
}();

// The same number as nodeMessageField in TABLE; fillProtostream opens the samples' message with
// this constant, so the two must change together.
const int32_t NODE_AUTOSENSOR_FIELD = 25;
const int32_t NODE_SYNC_TIME_FIELD = 26;
const int32_t NODE_WAIT_TIME_FIELD = 27;

bool isWaiting(const AutosensorSample& sample) { return sample.state == AutosensorSample::WAITING; }
bool isBlocked(const AutosensorSample& sample) { return sample.state == AutosensorSample::BLOCKED; }

}  // namespace

const AttachmentKind& AutosensorAttachment::kind() { return kindOf<TABLE>(); }

void AutosensorAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    // The table refuses other fields and values that are no object.
    TableAttachment<Attachment>::setField(id, value);
    // Only a sample the agent made: never an address read out of a number.
    if (dynamic_cast<AutosensorSample*>(value.getObject()) == nullptr) {
        throw std::invalid_argument(
            "value refused for ATTACHMENT_FIELD_ID 0 passed to \"AutosensorAttachment\": "
            "not a sample");
    }
    // The limit is tested after the checks, so an unsuitable value throws even when the attachment
    // is full. A surplus sample is not taken out of the value.
    if (sampleCount_ >= MAXIMUM_SAMPLES) return;
    // The dynamic_cast above has proved the type, so a static_cast is enough while ownership moves
    // from the value to the new pointer.
    accept(std::unique_ptr<AutosensorSample>(static_cast<AutosensorSample*>(value.takeObject().release())));
}

// The one place where the counts grow. A sample that is neither waiting nor blocked raises only
// sampleCount_, so the other two counts together never exceed it, which computeWaitAndSyncTime
// needs for its shares.
void AutosensorAttachment::accept(std::unique_ptr<AutosensorSample> sample) {
    if (isWaiting(*sample)) ++waitSampleCount_;
    if (isBlocked(*sample)) ++syncSampleCount_;
    samples_.push_back(std::move(sample));
    ++sampleCount_;
}

bool AutosensorAttachment::hasContent(const NodeMessageEncoder& encoder) const {
    return isChanged() || encoder.finished;
}

// Only the first sample is tested: if it already has an owner, nothing is changed, not even later
// samples without one. For those, compress falls back to the method of the node being written.
void AutosensorAttachment::setNodeOfSamples(uint64_t methodId) {
    if (samples_.empty() || samples_.front()->ownerMethodId != 0) return;
    for (const std::unique_ptr<AutosensorSample>& sample : samples_) sample->ownerMethodId = methodId;
}

void AutosensorAttachment::mergeSampleData(AutosensorAttachment* sourceAttachment) {
    KESTROVA_ASSERT_TEXT(sourceAttachment != nullptr, "sourceAttachment!=nullptr");
    if (sampleCount_ >= MAXIMUM_SAMPLES || sourceAttachment->sampleCount_ <= 0) return;
    // The source's list may be shorter than its count (it was written): take
    // what it holds, appended behind what this one holds, and never more
    // than the lifetime limit allows.
    const size_t room = static_cast<size_t>(MAXIMUM_SAMPLES - sampleCount_);
    // With 1020 samples accepted here and 10 listed in the source, room is 3 and the first three
    // are copied. The source keeps its own samples, and its counts are not added; accept counts
    // just the copies.
    const size_t count = std::min(room, sourceAttachment->samples_.size());
    samples_.reserve(samples_.size() + count);
    for (size_t i = 0; i < count; ++i) accept(std::make_unique<AutosensorSample>(*sourceAttachment->samples_[i]));
}

// Splits the node's own time that was not spent running in the ratio of waiting to blocked
// samples. Example: d = 1000, own CPU time 150, ten samples with 3 waiting and 1 blocked. Then h =
// 1000 * 6 / 10 = 600, f becomes 600, and the remaining 400 gives a wait time of 300 and a sync
// time of 100.
void AutosensorAttachment::computeWaitAndSyncTime(const Node& node, WaitAndSyncTime& result, SampleList& out) {
    result = WaitAndSyncTime();
    if (node.isExited() && (node.getType() != Node::Method || node.getDuration() != -1)) {
        const int64_t d =
            node.getDuration() - node.getChildrenTime() - node.getIdleTime() - node.getSuspensionSelfTime();
        // A negative CPU duration counts as zero, and so does a result below zero when the
        // children's CPU time exceeds the node's.
        int64_t f =
            node.getCpuDuration() >= 0 ? std::max<int64_t>(0, node.getCpuDuration() - node.getChildrenCpuTime()) : 0;
        const int64_t waiting = waitSampleCount_;
        const int64_t blocked = syncSampleCount_;
        // The running time is the larger of the CPU time and the share of samples that neither
        // waited nor were blocked. The test also prevents a division by zero.
        if (sampleCount_ > 0) {
            const int64_t h = d * (sampleCount_ - (waiting + blocked)) / sampleCount_;
            f = std::max(f, h);
        }
        const int64_t s = waiting + blocked;
        if (s > 0) {
            result.waitTime = (d - f) * waiting / s;
            result.syncTime = (d - f) * blocked / s;
        }
        // The flags follow the counts, not the times, so a computed time of zero is still written.
        result.hasWaitTime = waiting > 0;
        result.hasSyncTime = blocked > 0;
    }
    // Done for a running node too: its samples leave with this message although no times are
    // computed. The clear discards whatever out held before.
    out.swap(samples_);
    samples_.clear();
}

// Works on the samples in list order and marks dropped ones instead of erasing them. Each kept
// sample is described relative to the kept one before it, so the order must not change between
// this pass and the writing.
uint64_t AutosensorAttachment::compress(Correlation* correlation, const Node* node, SampleList& samples) const {
    const bool removal = correlation == nullptr || !correlation->getSettings().disableAutosensorRemoval;
    // Without a real node there is no method to look for, so samples are then not dropped for a
    // missing owner.
    const bool byOwner = removal && node != nullptr && !node->isArtificial();
    const std::vector<AutosensorFrame>* previous = nullptr;
    uint64_t removed = 0;
    for (const std::unique_ptr<AutosensorSample>& entry : samples) {
        AutosensorSample& sample = *entry;
        const std::vector<AutosensorFrame>& frames = sample.frames;
        if (byOwner) {
            const uint64_t owner =
                sample.ownerMethodId != 0 ? sample.ownerMethodId : static_cast<uint64_t>(node->getMethodId());
            const bool found = std::any_of(frames.begin(), frames.end(),
                                           [owner](const AutosensorFrame& frame) { return frame.methodId == owner; });
            if (!found) {
                sample.removed = true;
                ++removed;
                // Skips the update of previous as well: a dropped sample is not written, so the
                // next one must be compared with the last sample that was kept.
                continue;
            }
        }
        // Counts equal frames from the end of both lists. If the previous list is A, B, C and this
        // one D, B, C, common is 2 and only D is sent as new. A differing line number ends the
        // match even when line numbers are not written.
        size_t common = 0;
        if (previous != nullptr) {
            size_t i = frames.size();
            size_t j = previous->size();
            while (i > 0 && j > 0 && frames[i - 1].methodId == (*previous)[j - 1].methodId &&
                   frames[i - 1].lineNumber == (*previous)[j - 1].lineNumber) {
                ++common;
                --i;
                --j;
            }
        }
        sample.commonFrameCount = static_cast<int32_t>(common);
        sample.frameCount = static_cast<int32_t>(frames.size());
        sample.newFrameIds.clear();
        sample.newFrameLines.clear();
        for (size_t i = 0; i < frames.size() - common; ++i) {
            sample.newFrameIds.push_back(frames[i].methodId);
            if (lineNumbersEnabled_) sample.newFrameLines.push_back(frames[i].lineNumber);
        }
        // No new and no common frames means the stack is empty. Such a sample is kept only if it
        // names a contention object. With byOwner set, an empty stack was already dropped above,
        // because no frame matches the owner.
        if (removal && sample.newFrameIds.empty() && common == 0 && sample.newFrameLines.empty() &&
            sample.contentionObjectId == -1) {
            sample.removed = true;
            ++removed;
            continue;
        }
        previous = &frames;
    }
    return removed;
}

void AutosensorAttachment::writeEvent(AttachmentMessageEncoder& autosensor, const AutosensorSample& sample,
                                      Correlation* correlation, const SubPath* path) const {
    AttachmentMessageEncoder event = autosensor.start(1);
    event.putInt32(2, sample.state);
    event.putUInt32(1, static_cast<uint32_t>(sample.commonFrameCount));
    if (!sample.newFrameIds.empty()) event.putPackedFixed64(3, sample.newFrameIds);
    // Unlike the ids, the lines are written even when there are no new frames, as an empty packed
    // field.
    if (lineNumbersEnabled_) event.putPackedInt32(4, sample.newFrameLines);
    if (sample.ownerMethodId != 0) event.putFixed64(5, sample.ownerMethodId);
    if (sample.contentionObjectId >= 0) event.putInt32(6, sample.contentionObjectId);
    // The time is sent relative to the start of the path, in whole microseconds: 1999 ns becomes
    // 1. It is left out for a sample without a timestamp or one taken before the path started.
    if (sample.timestamp != 0 && path != nullptr && correlation != nullptr) {
        const int64_t ticks = static_cast<int64_t>(sample.timestamp) - static_cast<int64_t>(path->getStartTicks());
        if (ticks >= 0) {
            const int64_t micros = correlation->getTimeProvider().ticksToNanos(ticks) / 1000;
            if (micros >= 0) event.putInt64(7, micros);
        }
    }
    event.finish();
}

void AutosensorAttachment::fillProtostream(NodeMessageEncoder& encoder) {
    Correlation* correlation = encoder.correlation;
    SampleList taken;
    WaitAndSyncTime times;
    if (encoder.node != nullptr) {
        computeWaitAndSyncTime(*encoder.node, times, taken);
    } else {
        taken.swap(samples_);
    }
    // The two time fields are written directly on the base encoder, without the checks of the put
    // methods, so the active check is made here once.
    protostream::ProtobufMessageEncoder& nodeMessage = AttachmentMessageEncoder::checkActive(*encoder.nodeMessage);
    // The flag is set only by computeWaitAndSyncTime, which runs only with a node, so encoder.node
    // is not null in this block or the next.
    if (times.hasWaitTime) {
        nodeMessage.writeInt64(NODE_WAIT_TIME_FIELD, AggregationStatistics::roundToMicros(times.waitTime));
        // The setter takes both times, so the current sync time is passed back to keep it. The
        // node gets the unrounded value, the message the rounded one.
        encoder.node->setWaitAndSyncTime(times.waitTime, encoder.node->getSyncTime());
    }
    if (times.hasSyncTime) {
        nodeMessage.writeInt64(NODE_SYNC_TIME_FIELD, AggregationStatistics::roundToMicros(times.syncTime));
        encoder.node->setWaitAndSyncTime(encoder.node->getWaitTime(), times.syncTime);
    }
    // Comes after the times, so that a node whose samples all went out earlier still sends them.
    if (taken.empty()) return;
    const uint64_t removed = compress(correlation, encoder.node, taken);
    if (correlation != nullptr && correlation->getSettings().enableAutosensorStatistics &&
        correlation->getAutosensorStatistics() != nullptr) {
        correlation->getAutosensorStatistics()->addValue(removed);
    }
    // Opened at the first sample that is kept, so a list whose samples were all dropped leaves no
    // empty message behind.
    std::optional<AttachmentMessageEncoder> autosensor;
    std::vector<int32_t> contentions;
    for (auto entry = taken.rbegin(); entry != taken.rend(); ++entry) {
        const AutosensorSample& sample = **entry;
        if (sample.removed) continue;
        if (!autosensor) autosensor.emplace(*encoder.nodeMessage, NODE_AUTOSENSOR_FIELD);
        // A repeatCount of 3 gives two short events beside the full one. Each claims all
        // frameCount frames as common and therefore needs no frame list.
        for (uint32_t repeat = 1; repeat < sample.repeatCount; ++repeat) {
            AttachmentMessageEncoder event = autosensor->start(1);
            event.putInt32(2, sample.state);
            event.putUInt32(1, static_cast<uint32_t>(sample.frameCount));
            event.finish();
        }
        writeEvent(*autosensor, sample, correlation, encoder.subPath);
        // Since the walk runs backwards, the owner details written for a contention object are
        // those of its last kept sample in the list.
        if (sample.contentionObjectId >= 0 &&
            std::find(contentions.begin(), contentions.end(), sample.contentionObjectId) == contentions.end()) {
            contentions.push_back(sample.contentionObjectId);
            AttachmentMessageEncoder contention = autosensor->start(2);
            contention.putUInt32(1, static_cast<uint32_t>(sample.contentionObjectId));
            contention.putFixed32(2, sample.ownerId);
            contention.putHashableString(3, sample.className);
            if (sample.hasOwnerTagId) contention.putInt32(4, sample.ownerTagId);
            contention.putPackedInt32(6, sample.waiterTagIds);
            contention.finish();
        }
    }
    if (autosensor) autosensor->finish();
}

}  // namespace correlation
