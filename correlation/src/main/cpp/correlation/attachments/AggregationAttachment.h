// The aggregation kind (5): the counts and durations of an aggregation node,
// written as field 37 of the node message in every message while it counts
// calls (always in classic-product mode). Run from its table; created by the
// attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/AggregationAttachmentBase.h"

namespace correlation {

class AggregationAttachment : public AggregationAttachmentBase {
public:
    static const AttachmentKind& kind();

    AggregationAttachment() : AggregationAttachmentBase(kind()) {}

    // Classic-product mode, or at least one call counted.
    bool hasContent(const NodeMessageEncoder& encoder) const override;

protected:
    const char* getLogName() const override { return "Aggregation"; }
};

}  // namespace correlation
