// The configuration of the application server that handled a request (kind
// 37): its context path and configuration files (file name to text, a later
// text for the same name replacing the earlier). Each write sends what was set
// since the previous one and forgets it. Run entirely from its table; created
// by the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class AppServerConfigAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    AppServerConfigAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
