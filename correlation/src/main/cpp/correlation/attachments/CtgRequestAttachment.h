// A request a client program sends to a CICS server through a CICS
// Transaction Gateway (kind 88): server side or not (in every message), the
// request's numbers and names (once), and the gateway URL, whose trailing
// port the engine's host-name processing splits off before it resolves the
// host (the IP container goes out once). Run from its table; created by the
// attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class CtgRequestAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static const AttachmentKind& kind();

    CtgRequestAttachment() : TableAttachment<HostnameResolvableAttachment>(kind()) {}

    bool hostnameContainsPort() const override { return true; }
};

}  // namespace correlation
