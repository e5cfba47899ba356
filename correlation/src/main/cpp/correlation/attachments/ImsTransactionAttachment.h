// The IMS kinds on the z/OS transaction base: a transaction (94) with its
// unit of work, terminal, user, message length and segment count, and its
// execution (95) with PSB name, unit of work, schedule and commit counts,
// execution class and priority. Strings go out once, numbers in every
// message. Run from their tables; created by the attachment pool, used under
// the attachment's lock.
#pragma once

#include "correlation/attachments/ZosTransactionAttachment.h"

namespace correlation {

class ImsTransactionAttachment : public ZosTransactionAttachment {
public:
    static const AttachmentKind& transactionKind();
    static const AttachmentKind& executionKind();

    // Requires: kind is one of the two kinds above.
    explicit ImsTransactionAttachment(const AttachmentKind& kind) : ZosTransactionAttachment(kind) {}
};

}  // namespace correlation
