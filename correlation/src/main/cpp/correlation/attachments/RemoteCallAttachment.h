// The remote call kinds: an outgoing (client, 92) or incoming (server, 93)
// remote procedure call with its wire protocol, service method, name and
// endpoint, and the channel it travels over. Only the client names the remote
// host and port (resolved into the IP container, sent once) and sends the
// channel; the server refuses host and port and drops the channel unsent.
// Values go out once. Run entirely from their tables; created by the
// attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class RemoteCallAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static const AttachmentKind& clientKind();
    static const AttachmentKind& serverKind();

    // Requires: kind is one of the two kinds above.
    explicit RemoteCallAttachment(const AttachmentKind& kind) : TableAttachment<HostnameResolvableAttachment>(kind) {}
};

}  // namespace correlation
