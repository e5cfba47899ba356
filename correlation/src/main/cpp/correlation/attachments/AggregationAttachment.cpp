/*
 * Defines the table of kind 5 on top of the shared counting rows and decides when a node message
 * carries its totals.
 */
#include "correlation/attachments/AggregationAttachment.h"

#include "correlation/Correlation.h"
#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

constexpr AttachmentKindTable TABLE = AggregationAttachmentBase::kindTable(5, "AggregationAttachment", 37);

}  // namespace

const AttachmentKind& AggregationAttachment::kind() { return kindOf<TABLE>(); }

bool AggregationAttachment::hasContent(const NodeMessageEncoder& encoder) const {
    // Without a correlation, only the call count decides.
    return getExecCount() > 0 || (encoder.correlation != nullptr && encoder.correlation->isClassicLinkMode());
}

}  // namespace correlation
