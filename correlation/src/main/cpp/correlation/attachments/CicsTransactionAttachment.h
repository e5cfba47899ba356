// A CICS transaction on z/OS that a node runs in or calls (kind 31), on the
// z/OS transaction base: the CICS system id (sent once), the task number and
// the unit-of-work id (in every message). Run from its table; created by the
// attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/ZosTransactionAttachment.h"

namespace correlation {

class CicsTransactionAttachment : public ZosTransactionAttachment {
public:
    static const AttachmentKind& kind();

    CicsTransactionAttachment() : ZosTransactionAttachment(kind()) {}
};

}  // namespace correlation
