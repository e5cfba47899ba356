#include "correlation/attachments/AggregationAttachment.h"

#include "correlation/Correlation.h"
#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

const int16_t WRITE_ORDER[] = {AggregationAttachmentBase::COUNTS_STEP};

constexpr AttachmentKindTable TABLE =
    kindTable(5, "AggregationAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 37,
              {AggregationAttachmentBase::ROWS, AggregationAttachmentBase::ROW_COUNT}, WRITE_ORDER, 0, nullptr, nullptr,
              SamplingKeyRule::NONE, {-1, -1});

}  // namespace

const AttachmentKind& AggregationAttachment::kind() { return kindOf<TABLE>(); }

bool AggregationAttachment::hasContent(const NodeMessageEncoder& encoder) const {
    return getExecCount() > 0 || (encoder.correlation != nullptr && encoder.correlation->isClassicLinkMode());
}

}  // namespace correlation
