// The result of one unit test that ran inside a traced path (kind 99, logged
// as "TestAttachment"): failed or not, the failure message, parameters, test
// run id, class and test name. The failed flag goes out in every message, the
// rest once. Run entirely from its table; created by the attachment pool, used
// under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class UnitTestAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    UnitTestAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
