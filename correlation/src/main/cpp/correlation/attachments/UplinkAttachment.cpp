/*
 * Collects uplink ids one field at a time and sends them as finished triples. Ids arrive through
 * setField and rest in the inherited slots until FINALIZE copies them into finalized_ and resets
 * the slots. A write gets to writeCustomStep through the single entry in WRITE_ORDER, which
 * encodes the finished triples and empties the list. toString shows the open and the finished
 * uplinks and changes neither.
 */
#include "correlation/attachments/UplinkAttachment.h"

#include <ostream>

namespace correlation {

namespace {

// The open uplink's ids live in the rows' slots; only the finalized uplinks
// are written, by the kind's own step.
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow ROWS[] = {
    {UplinkAttachment::AGENT_ID, "UPLINK_AGENT_ID", FieldKind::INT32, 0, FIELD_KEEP, -1, -1, nullptr, -1},
    {UplinkAttachment::TAG_ID, "UPLINK_TAG_ID", FieldKind::INT32, 0, FIELD_KEEP, -1, -1, nullptr, -1},
    {UplinkAttachment::LINK_ID, "UPLINK_LINK_ID", FieldKind::INT32, 0, FIELD_KEEP, -1, -1, nullptr, -1},
    {UplinkAttachment::FINALIZE, "UPLINK_FINALIZE", FieldKind::ANNOUNCEMENT, 0, 0, -1, -1, nullptr, 0},
};

const int16_t UPLINKS = CUSTOM_STEP;

const int16_t WRITE_ORDER[] = {UPLINKS};

// No log list is set, because toString is overridden below and builds the whole text itself.
constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 103;
    kind.name = "UplinkAttachment";
    kind.nodeMessageField = 72;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    return kind;
}();

// Takes the link before the tag, unlike Uplink and the wire fields; all three are int32_t, so
// swapped arguments would still compile.
void writeUplinkLog(std::ostream& out, int32_t agentId, int32_t linkId, int32_t tagId) {
    out << "[agentId=" << agentId << ",linkId=" << linkId << ",tagId=" << tagId << ']';
}

}  // namespace

const AttachmentKind& UplinkAttachment::kind() { return kindOf<TABLE>(); }

UplinkAttachment::Uplink UplinkAttachment::openUplink() const {
    return {static_cast<int32_t>(slotOf(AGENT_ID).number), static_cast<int32_t>(slotOf(TAG_ID).number),
            static_cast<int32_t>(slotOf(LINK_ID).number)};
}

void UplinkAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    // Runs first, so a rejected id or value throws before anything is finalized.
    TableAttachment<Attachment>::setField(id, value);
    if (id != FINALIZE) return;
    finalized_.push_back(openUplink());
    // With 5, 7 and 9 set, FINALIZE stores {5, 7, 9} and the slots return to -1, so the next
    // uplink cannot inherit an id it was not given.
    for (ATTACHMENT_FIELD_ID field : {AGENT_ID, TAG_ID, LINK_ID}) {
        Slot& slot = slotOf(field);
        slot.number = -1;
        slot.set = false;
    }
}

bool UplinkAttachment::toString(Correlation&, std::ostream& out) const {
    out << '[';
    const Uplink open = openUplink();
    writeUplinkLog(out, open.agentId, open.linkId, open.tagId);
    // Newest first, as on the wire: after finalizing A and then B, the text shows the open uplink,
    // B, A.
    for (auto uplink = finalized_.rbegin(); uplink != finalized_.rend(); ++uplink) {
        writeUplinkLog(out, uplink->agentId, uplink->linkId, uplink->tagId);
    }
    out << ']';
    return true;
}

void UplinkAttachment::writeCustomStep(int16_t, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    // First to last: the wire carries the uplinks last first.
    for (const Uplink& uplink : finalized_) {
        AttachmentMessageEncoder nested = message.start(1);
        nested.putInt32(1, uplink.agentId);
        nested.putInt32(2, uplink.tagId);
        nested.putInt32(3, uplink.linkId);
        nested.finish();
    }
    finalized_.clear();
}

}  // namespace correlation
