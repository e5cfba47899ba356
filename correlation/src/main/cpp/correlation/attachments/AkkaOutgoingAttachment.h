// A message an Akka actor sent (kind 100): actor system, actor path, message
// type, message size and the remote host and port (resolved into the IP
// container, sent once). Run entirely from its table (shared with the incoming
// kind); created by the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class AkkaOutgoingAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static const AttachmentKind& kind();

    AkkaOutgoingAttachment() : TableAttachment<HostnameResolvableAttachment>(kind()) {}
};

}  // namespace correlation
