// The database aggregation kinds: the prepare calls (80), result-set reads
// (81) and batch additions (82) folded into one database node, each with the
// counts and durations of its base, written as field 38, 39 or 40 of the node
// message with the durations as stored, in every message. Run from their
// tables; created by the attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/AggregationAttachmentBase.h"

namespace correlation {

class SqlAggregationAttachment : public AggregationAttachmentBase {
public:
    static constexpr ATTACHMENT_ID PREPARE_ID = 80;
    static constexpr ATTACHMENT_ID RESULT_SET_ID = 81;
    static constexpr ATTACHMENT_ID ADD_BATCH_ID = 82;

    static const AttachmentKind& prepareKind();
    static const AttachmentKind& resultSetKind();
    static const AttachmentKind& addBatchKind();

    // Requires: kind is one of the three kinds above.
    explicit SqlAggregationAttachment(const AttachmentKind& kind) : AggregationAttachmentBase(kind) {}

    bool hasContent(const NodeMessageEncoder&) const override { return true; }

protected:
    const char* getLogName() const override;
    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;
};

}  // namespace correlation
