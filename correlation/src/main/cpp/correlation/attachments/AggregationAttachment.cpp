#include "correlation/attachments/AggregationAttachment.h"

#include "correlation/Correlation.h"
#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

const int16_t WRITE_ORDER[] = {AggregationAttachmentBase::COUNTS_STEP};

constexpr AttachmentKindTable TABLE = [] {
    KindDescription kind;
    kind.id = 5;
    kind.name = "AggregationAttachment";
    kind.nodeMessageField = 37;
    kind.rows = {AggregationAttachmentBase::ROWS, AggregationAttachmentBase::ROW_COUNT};
    kind.writeOrder = WRITE_ORDER;
    return kind.table();
}();

}  // namespace

const AttachmentKind& AggregationAttachment::kind() { return kindOf<TABLE>(); }

bool AggregationAttachment::hasContent(const NodeMessageEncoder& encoder) const {
    return getExecCount() > 0 || (encoder.correlation != nullptr && encoder.correlation->isClassicLinkMode());
}

}  // namespace correlation
