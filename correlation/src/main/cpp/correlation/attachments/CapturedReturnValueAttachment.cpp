/*
 * Holds one captured return value and writes it once the node has ended. Each setField overwrites
 * value_ through the base's storeValue, and fillProtostream keeps no sent mark, so later messages
 * repeat the value.
 */
#include "correlation/attachments/CapturedReturnValueAttachment.h"

#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 1;
    kind.name = "CapturedReturnValueAttachment";
    kind.nodeMessageField = 16;
    kind.rows = {CapturingAttachment::ROWS, CapturingAttachment::VALUE_ROW_COUNT};
    kind.logTail = "not implemented yet";
    return kind;
}();

}  // namespace

const AttachmentKind& CapturedReturnValueAttachment::kind() { return kindOf<TABLE>(); }

void CapturedReturnValueAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    storeValue(value_, id, value);
    value_.argumentIndex = -1;
}

void CapturedReturnValueAttachment::fillProtostream(NodeMessageEncoder& encoder) {
    if (!encoder.finished) return;
    AttachmentMessageEncoder message(*encoder.nodeMessage, getKind().table().nodeMessageField);
    // With no value stored, the outer message is still opened and finished, just without a nested
    // value.
    if (value_.type != NO_VALUE) {
        AttachmentMessageEncoder nested = message.start(1);
        writeValue(value_, nested);
        nested.finish();
    }
    message.finish();
}

}  // namespace correlation
