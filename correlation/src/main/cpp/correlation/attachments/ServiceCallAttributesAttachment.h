// Named, typed attributes of a service call (kind 35): each an id, a creator
// and one captured value, added by an id (100), an optional creator (101) and
// then the value, whose field id names its type. All attributes are written
// in arrival order once the node has ended, and kept. Created by the
// attachment pool; its operations run under the attachment's lock.
#pragma once

#include <vector>

#include "correlation/attachments/CapturingAttachment.h"

namespace correlation {

class ServiceCallAttributesAttachment : public CapturingAttachment {
public:
    static constexpr ATTACHMENT_FIELD_ID ATTRIBUTE_ID = 100;
    static constexpr ATTACHMENT_FIELD_ID ATTRIBUTE_CREATOR = 101;

    struct Attribute {
        util::HashableString id;
        int32_t creator = -1;
        CapturedValueEntry value;
    };

    static const AttachmentKind& kind();

    ServiceCallAttributesAttachment() : CapturingAttachment(kind()), pendingCreator_(-1) {}

    // Throws std::invalid_argument for an id other than 1 to 7, 100 and 101,
    // or a value not of the field's kind; nothing changes then.
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    void fillProtostream(NodeMessageEncoder& encoder) override;

    const std::vector<Attribute>& getAttributes() const { return attributes_; }

private:
    util::HashableString pendingId_;
    int32_t pendingCreator_;
    std::vector<Attribute> attributes_;
};

}  // namespace correlation
