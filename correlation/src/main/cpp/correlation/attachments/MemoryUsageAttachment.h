// Two memory readings of a node (kind 91), a start and a peak value in the
// caller's unit; each reading set since the last write is sent once. Run
// entirely from its table; created by the attachment pool, used under the
// attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class MemoryUsageAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    MemoryUsageAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
