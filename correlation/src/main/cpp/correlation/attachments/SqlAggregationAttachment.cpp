#include "correlation/attachments/SqlAggregationAttachment.h"

#include "correlation/aggregation/AggregationStatisticsEncoder.h"
#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

const int16_t WRITE_ORDER[] = {AggregationAttachmentBase::COUNTS_STEP};

#define SQL_AGGREGATION_KIND(id, name, nodeField)                                                               \
    {                                                                                                           \
        id, name, false, false, Attachment::NO_HOSTNAME_FIELD, nodeField, AggregationAttachmentBase::ROWS,      \
            AggregationAttachmentBase::ROW_COUNT, WRITE_ORDER, sizeof(WRITE_ORDER) / sizeof(WRITE_ORDER[0]), 0, \
            nullptr, 0, nullptr, SamplingKeyRule::NONE, {-1, -1},                                               \
    }
const AttachmentKindTable PREPARE =
    SQL_AGGREGATION_KIND(SqlAggregationAttachment::PREPARE_ID, "SQLPrepareAggregationAttachment", 38);
const AttachmentKindTable RESULT_SET =
    SQL_AGGREGATION_KIND(SqlAggregationAttachment::RESULT_SET_ID, "SQLResultSetAggregationAttachment", 39);
const AttachmentKindTable ADD_BATCH =
    SQL_AGGREGATION_KIND(SqlAggregationAttachment::ADD_BATCH_ID, "SQLAddBatchAggregationAttachment", 40);
#undef SQL_AGGREGATION_KIND

}  // namespace

const AttachmentKind& SqlAggregationAttachment::prepareKind() { return kindOf<PREPARE>(); }

const AttachmentKind& SqlAggregationAttachment::resultSetKind() { return kindOf<RESULT_SET>(); }

const AttachmentKind& SqlAggregationAttachment::addBatchKind() { return kindOf<ADD_BATCH>(); }

const char* SqlAggregationAttachment::getLogName() const {
    switch (getId()) {
        case PREPARE_ID:
            return "SQLPrepareAggregation";
        case RESULT_SET_ID:
            return "SQLResultSetAggregation";
        default:
            return "SQLAddBatchAggregation";
    }
}

void SqlAggregationAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message,
                                               NodeMessageEncoder& encoder) {
    if (step != COUNTS_STEP) return;
    AggregationStatisticsEncoder::writeCounts(message, getLogName(), getExecCount(), getExceptionCount(),
                                              getDurationSum(), getDurationMin(), getDurationMax(), encoder.pathLog,
                                              false);
}

}  // namespace correlation
