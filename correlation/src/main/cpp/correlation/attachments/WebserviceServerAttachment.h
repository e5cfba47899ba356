// A web service call on the serving side (kind 26): implementing class and
// method, service name and namespace, vendor and technology numbers and the
// service and operation endpoint lists; each field is sent once after it was
// set and kept (a list whole again after each new entry). Run entirely from
// its table; created by the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class WebserviceServerAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    WebserviceServerAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
