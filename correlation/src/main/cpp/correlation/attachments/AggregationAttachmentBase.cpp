/*
 * Keeps running totals for calls folded into one node, and prints and writes them. The rows have
 * wire field 0, so no row is written by itself: the counts step, the only entry in the shared
 * write order, sends all five values together. FIELD_KEEP leaves them in place, so later messages
 * carry totals, not differences.
 */
#include "correlation/attachments/AggregationAttachmentBase.h"

#include <ostream>

#include "correlation/aggregation/AggregationStatistics.h"
#include "correlation/aggregation/AggregationStatisticsEncoder.h"
#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow AggregationAttachmentBase::ROWS[] = {
    {EXEC_COUNT, "0", FieldKind::INT32, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {EXCEPTION_COUNT, "1", FieldKind::INT32, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {DURATION_SUM, "2", FieldKind::DURATION, 0, FIELD_KEEP, -1, -1, nullptr, -1},
    {DURATION_MIN, "3", FieldKind::DURATION, 0, FIELD_KEEP, -1, -1, nullptr, -1},
    {DURATION_MAX, "4", FieldKind::DURATION, 0, FIELD_KEEP, -1, -1, nullptr, -1},
};
// The header declares ROWS without a length and kindTable pairs it with ROW_COUNT, so a row added
// without raising the count must not compile.
static_assert(sizeof(AggregationAttachmentBase::ROWS) / sizeof(AggregationAttachmentBase::ROWS[0]) ==
                  AggregationAttachmentBase::ROW_COUNT,
              "one row per field");

void AggregationAttachmentBase::addDuration(int64_t duration) {
    Slot& sum = slotOf(DURATION_SUM);
    Slot& min = slotOf(DURATION_MIN);
    Slot& max = slotOf(DURATION_MAX);
    // A sum of -1 means no duration yet, so the first one replaces all three values instead of
    // being added to -1. Stored durations 5000 then 3000 give sum 8000, minimum 3000, maximum
    // 5000.
    if (sum.number == -1) {
        sum.number = min.number = max.number = duration;
        return;
    }
    sum.number += duration;
    // The minimum can still be -1 when only the sum was set; without this test -1 would stay below
    // every real duration. The maximum needs no such test, as any duration from 0 up exceeds -1.
    if (min.number == -1 || duration < min.number) min.number = duration;
    if (duration > max.number) max.number = duration;
}

bool AggregationAttachmentBase::toString(Correlation&, std::ostream& out) const {
    const char* name = getName();
    if (name != nullptr) out << name;
    out << "(count=" << getExecCount() << ",exceptions=" << getExceptionCount()
        << ",durationSum=" << AggregationStatistics::roundToMicros(getDurationSum())
        << ",durationMin=" << AggregationStatistics::roundToMicros(getDurationMin())
        << ",durationMax=" << AggregationStatistics::roundToMicros(getDurationMax()) << ")";
    return true;
}

void AggregationAttachmentBase::writeCustomStep(int16_t step, AttachmentMessageEncoder& message,
                                                NodeMessageEncoder& encoder) {
    if (step != COUNTS_STEP) return;
    AggregationStatisticsEncoder::writeCounts(message, getLogName(), getExecCount(), getExceptionCount(),
                                              getDurationSum(), getDurationMin(), getDurationMax(), encoder.pathLog);
}

}  // namespace correlation
