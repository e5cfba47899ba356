// The outcome of a CICS Transaction Gateway request (kind 89): server side or
// not (in every message), the request type and the return code (once). Run
// entirely from its table; created by the attachment pool, used under the
// attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class CtgResponseAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    CtgResponseAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
