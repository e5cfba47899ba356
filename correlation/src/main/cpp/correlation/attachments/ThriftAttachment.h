// The Thrift kinds: a call of a Thrift service on the calling (client, 85) or
// serving side (server, 86), by service and method name; the client also
// sends the server's host name and, once, its resolved endpoint (the server
// names no host and takes no part in the resolution). Values go out once;
// both key their sampling by service and method. Run entirely from their
// tables; created by the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class ThriftAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static const AttachmentKind& clientKind();
    static const AttachmentKind& serverKind();

    // Requires: kind is one of the two kinds above.
    explicit ThriftAttachment(const AttachmentKind& kind) : TableAttachment<HostnameResolvableAttachment>(kind) {}
};

}  // namespace correlation
