// The messaging kinds: a message the traced code sent (client, 30) or took
// (server, 36) from a messaging system, with its destination, type, size,
// vendor ids, queue manager, topology and the broker's host and port (resolved
// into the IP container, sent once). Strings and numbers go out once; the
// feature flags, bools and byte strings in every message. The table says the
// fields; this class adds the feature-flags message. Created by the attachment
// pool; its operations run under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class MessagingAttachment : public TableAttachment<HostnameResolvableAttachment> {
public:
    static const AttachmentKind& clientKind();
    static const AttachmentKind& serverKind();

    // Requires: kind is one of the two kinds above.
    explicit MessagingAttachment(const AttachmentKind& kind) : TableAttachment<HostnameResolvableAttachment>(kind) {}

private:
    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;
};

}  // namespace correlation
