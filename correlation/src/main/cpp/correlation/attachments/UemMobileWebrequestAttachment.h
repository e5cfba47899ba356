// The tag a mobile application sent with a traced web request (kind 38). A tag
// goes out once: the write empties it, and an empty tag writes nothing at all.
// Run from its table; created by the attachment pool, used under the
// attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class UemMobileWebrequestAttachment : public TableAttachment<Attachment> {
public:
    static constexpr ATTACHMENT_FIELD_ID MOBILE_TAG = 1;

    static const AttachmentKind& kind();

    UemMobileWebrequestAttachment() : TableAttachment<Attachment>(kind()) {}

    void fillProtostream(NodeMessageEncoder& encoder) override;
};

}  // namespace correlation
