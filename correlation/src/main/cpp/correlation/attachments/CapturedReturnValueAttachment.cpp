#include "correlation/attachments/CapturedReturnValueAttachment.h"

#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

constexpr AttachmentKindTable TABLE = kindTable(
    1, "CapturedReturnValueAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 16,
    {CapturingAttachment::ROWS, CapturingAttachment::VALUE_ROW_COUNT}, nullptr, 0, nullptr, "not implemented yet");

}  // namespace

const AttachmentKind& CapturedReturnValueAttachment::kind() { return kindOf<TABLE>(); }

void CapturedReturnValueAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    storeValue(value_, id, value);
    value_.argumentIndex = -1;
}

void CapturedReturnValueAttachment::fillProtostream(NodeMessageEncoder& encoder) {
    if (!encoder.finished) return;
    AttachmentMessageEncoder message(*encoder.nodeMessage, getKind().table().nodeMessageField);
    if (value_.type != NO_VALUE) {
        AttachmentMessageEncoder nested = message.start(1);
        writeValue(value_, nested);
        nested.finish();
    }
    message.finish();
}

}  // namespace correlation
