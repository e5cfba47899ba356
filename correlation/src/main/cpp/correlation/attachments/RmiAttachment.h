// The RMI kinds: a remote method invocation on the calling (client, 83) or
// serving side (server, 84), by its wire protocol type and a details value,
// each sent once. The server keys its sampling by the two numbers. Run
// entirely from their tables; created by the attachment pool, used under the
// attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class RmiAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& clientKind();
    static const AttachmentKind& serverKind();

    // Requires: kind is one of the two kinds above.
    explicit RmiAttachment(const AttachmentKind& kind) : TableAttachment<Attachment>(kind) {}
};

}  // namespace correlation
