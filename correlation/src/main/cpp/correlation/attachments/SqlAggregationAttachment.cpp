/*
 * Gives three database aggregation kinds one class. The kind handed to the constructor selects a
 * table built by the common base, and with it the id; the id picks the log name, and
 * writeCustomStep passes that name with the counts and durations of the base to the shared
 * encoder.
 */
#include "correlation/attachments/SqlAggregationAttachment.h"

#include "correlation/aggregation/AggregationStatisticsEncoder.h"
#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

// The three tables differ in id, name and node message field; the rest comes from kindTable.
constexpr AttachmentKindTable PREPARE =
    AggregationAttachmentBase::kindTable(SqlAggregationAttachment::PREPARE_ID, "SQLPrepareAggregationAttachment", 38);
constexpr AttachmentKindTable RESULT_SET = AggregationAttachmentBase::kindTable(
    SqlAggregationAttachment::RESULT_SET_ID, "SQLResultSetAggregationAttachment", 39);
constexpr AttachmentKindTable ADD_BATCH = AggregationAttachmentBase::kindTable(SqlAggregationAttachment::ADD_BATCH_ID,
                                                                               "SQLAddBatchAggregationAttachment", 40);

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
        // Stands for ADD_BATCH_ID, the one kind left of the three the constructor allows.
        default:
            return "SQLAddBatchAggregation";
    }
}

void SqlAggregationAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message,
                                               NodeMessageEncoder& encoder) {
    // Any step other than the counts writes nothing.
    if (step != COUNTS_STEP) return;
    AggregationStatisticsEncoder::writeCounts(message, getLogName(), getExecCount(), getExceptionCount(),
                                              getDurationSum(), getDurationMin(), getDurationMax(), encoder.pathLog,
                                              false);
}

}  // namespace correlation
