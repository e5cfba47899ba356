// An external call a traced method makes (kind 90): its call type, the called
// operation, and the host and port it goes to (resolved into the IP container,
// sent once). The call type goes out in every message, unset as -1. Run
// entirely from its table; created by the attachment pool, used under the
// attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class ExternalCallAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static const AttachmentKind& kind();

    ExternalCallAttachment() : TableAttachment<HostnameResolvableAttachment>(kind()) {}
};

}  // namespace correlation
