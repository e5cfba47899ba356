// The argument values a sensor captured at a method call (kind 0), up to 31 in
// capture order, each with the argument position given before it. Written
// once, in the first message after its node ended (or after the capture was
// closed), never again. Created by the attachment pool; its operations run
// under the attachment's lock.
#pragma once

#include <vector>

#include "correlation/attachments/CapturingAttachment.h"

namespace correlation {

class CapturedArgumentAttachment : public CapturingAttachment {
public:
    static constexpr ATTACHMENT_FIELD_ID END_OF_VALUES = 0;
    static constexpr ATTACHMENT_FIELD_ID INDEX = 10;
    static constexpr size_t MAXIMUM_VALUES = 31;

    static const AttachmentKind& kind();

    CapturedArgumentAttachment()
        : CapturingAttachment(kind()), pendingArgumentIndex_(-1), endOfValues_(false), argumentsSent_(false) {}

    // The field id names the value's type (1 to 7), or closes the capture (0),
    // or gives the next value's argument position (10). Once closed, or after
    // the 31st value, every call is ignored. Throws std::invalid_argument for
    // another id, or a value not of the type's kind, while values are accepted.
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    void fillProtostream(NodeMessageEncoder& encoder) override;

    const std::vector<CapturedValueEntry>& getValues() const { return values_; }
    bool isEndOfValues() const { return endOfValues_; }

private:
    std::vector<CapturedValueEntry> values_;
    int32_t pendingArgumentIndex_;
    bool endOfValues_;
    bool argumentsSent_;
};

}  // namespace correlation
