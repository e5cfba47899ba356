// An outgoing HTTP request of the traced application (kind 24): URI, query,
// method, response code, host and port (resolved to the host IP container),
// request and response headers (one by one or as a whole map) and the revoke
// flags. Run entirely from its table; created by the attachment pool, used
// under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class ClientWebRequestAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static const AttachmentKind& kind();

    ClientWebRequestAttachment() : TableAttachment<HostnameResolvableAttachment>(kind()) {}
};

}  // namespace correlation
