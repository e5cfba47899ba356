/*
 * Collects the values captured at a method call, one setField at a time, and writes them together
 * in one message. A pending argument index is kept for the next value to take, and values_ fills
 * until a close or an overflow sets endOfValues_. fillProtostream waits for that flag or for the
 * node's end, then sends once.
 */
#include "correlation/attachments/CapturedArgumentAttachment.h"

#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 0;
    kind.name = "CapturedArgumentAttachment";
    kind.requiresFinishedNode = true;
    kind.nodeMessageField = 15;
    kind.rows = {CapturingAttachment::ROWS, CapturingAttachment::ROW_COUNT};
    kind.logTail = "not implemented yet";
    return kind;
}();

}  // namespace

const AttachmentKind& CapturedArgumentAttachment::kind() { return kindOf<TABLE>(); }

void CapturedArgumentAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    if (endOfValues_) return;
    if (id == END_OF_VALUES) {
        endOfValues_ = true;
        return;
    }
    if (id == INDEX) {
        checkValueKind(getKind().row(getKind().rowOf(INDEX)), value);
        pendingArgumentIndex_ = static_cast<int32_t>(value.getInteger());
        return;
    }
    if (values_.size() == MAXIMUM_VALUES) {
        // The rest of the values is dropped.
        endOfValues_ = true;
        return;
    }
    CapturedValueEntry entry;
    entry.argumentIndex = pendingArgumentIndex_;
    // storeValue throws before anything is appended, so after a refused value the pending index
    // stays for the next one. Index 3 followed by an INT32 value gives an entry with argumentIndex
    // 3; a second value without an index gets -1.
    storeValue(entry, id, value);
    values_.push_back(std::move(entry));
    pendingArgumentIndex_ = -1;
}

void CapturedArgumentAttachment::fillProtostream(NodeMessageEncoder& encoder) {
    if (argumentsSent_ || (!encoder.finished && !endOfValues_)) return;
    argumentsSent_ = true;
    AttachmentMessageEncoder message(*encoder.nodeMessage, getKind().table().nodeMessageField);
    // Last first, so that the wire reads them in capture order.
    for (size_t i = values_.size(); i > 0; --i) {
        const CapturedValueEntry& entry = values_[i - 1];
        if (entry.type == NO_VALUE) continue;
        AttachmentMessageEncoder value = message.start(1);
        writeValue(entry, value);
        value.finish();
    }
    message.finish();
}

}  // namespace correlation
