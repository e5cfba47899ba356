// A message an Akka actor received (kind 101): actor system, actor path,
// message type, host name and message size, each sent once, and a sampling key
// over system, path and host. Run entirely from its table (shared with the
// outgoing kind); created by the attachment pool, used under the attachment's
// lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class AkkaIncomingAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    AkkaIncomingAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
