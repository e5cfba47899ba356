// A call to an external custom service (kind 96) with the service's and the
// instance's name, both sent again with every write. Run from its table;
// created by the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class CustomExternalCallAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    CustomExternalCallAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
