// The real-user monitoring state of a traced web request (kind 23): session
// and page-context cookies, referrer, request and response ids, visit id and
// visitor. Every message repeats all values. Run from its table; created by
// the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class UemWebRequestAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    UemWebRequestAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
