// The value a traced method returned (kind 1), replaced by every setField
// (the field id names its type, 1 to 7). Written in every message of its
// ended node; a message before the end writes nothing. Created by the
// attachment pool; its operations run under the attachment's lock.
#pragma once

#include "correlation/attachments/CapturingAttachment.h"

namespace correlation {

class CapturedReturnValueAttachment : public CapturingAttachment {
public:
    static const AttachmentKind& kind();

    CapturedReturnValueAttachment() : CapturingAttachment(kind()) {}

    // Throws std::invalid_argument for an id outside 1 to 7, or a value not of
    // the type's kind; the value held stays then.
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    void fillProtostream(NodeMessageEncoder& encoder) override;

    const CapturedValueEntry& getValue() const { return value_; }

private:
    CapturedValueEntry value_;
};

}  // namespace correlation
