// The outcome of the browser agent injection on a traced web request (kind
// 87): injected or not, the failure reason, the cookie domain, the injection
// details and the application id. Every message repeats all values. Run from
// its table; created by the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class UemHealthCheckAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    UemHealthCheckAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
