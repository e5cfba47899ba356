// A web service call on the calling side (kind 25): the called endpoint and
// operation, each sent once after it was set (and kept), and the remote host
// and port (resolved into the IP container, sent once). Run entirely from its
// table; created by the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class WebserviceClientAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static const AttachmentKind& kind();

    WebserviceClientAttachment() : TableAttachment<HostnameResolvableAttachment>(kind()) {}
};

}  // namespace correlation
