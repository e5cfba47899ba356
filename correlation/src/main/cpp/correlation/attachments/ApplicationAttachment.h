// Which application a traced request was attributed to and why (kind 34): the
// name, the choice reason, the header, host and port the detection looked at
// and, when a detection rule chose (reason 2), the rule's pattern, match
// types, case handling and target. Values stay after a write. Run from its
// table plus one step of its own; created by the attachment pool, used under
// the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class ApplicationAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    ApplicationAttachment() : TableAttachment<Attachment>(kind()) {}

protected:
    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;
};

}  // namespace correlation
