// The AWS Lambda kinds: the node where an invoked function runs (service, 98)
// and the node of a call to another function (client, 102). Four strings each,
// sent once, and a sampling key over the function's name and region (and the
// service's ARN). Run entirely from their tables; created by the attachment
// pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class AwsLambdaAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& serviceKind();
    static const AttachmentKind& clientKind();

    // Requires: kind is one of the two kinds above.
    explicit AwsLambdaAttachment(const AttachmentKind& kind) : TableAttachment<Attachment>(kind) {}
};

}  // namespace correlation
