// The entry node of a custom service (kind 33) with its service id, whose
// hash is both the aggregation hash and the sampling key of its paths. The id
// is sent once. Run from its table; created by the attachment pool, used
// under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class CustomServiceAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    CustomServiceAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
