// The counters and durations of many calls folded into one node: execution
// count, exception count, duration sum, minimum and maximum (stored in the
// setter's unit times 1000, written and printed rounded back). The base of
// the aggregation kind (5) and of the SQL aggregation kinds; each kind gives
// its table (node-message field) and writes its message with writeCounts.
// Nothing is cleared after a write: every message carries the totals. Created
// by the attachment pool, used under the attachment's lock.
#pragma once

#include <cstdint>

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class AggregationAttachmentBase : public TableAttachment<Attachment> {
public:
    enum Field : ATTACHMENT_FIELD_ID {
        EXEC_COUNT = 0,
        EXCEPTION_COUNT = 1,
        DURATION_SUM = 2,
        DURATION_MIN = 3,
        DURATION_MAX = 4
    };
    // The step that writes the counts in the kinds' write order.
    static constexpr int16_t COUNTS_STEP = CUSTOM_STEP;

    // "<name>(count=..,exceptions=..,durationSum=..,durationMin=..,durationMax=..)".
    bool toString(Correlation& correlation, std::ostream& out) const override;

    int32_t getExecCount() const { return static_cast<int32_t>(slotOf(EXEC_COUNT).number); }
    int32_t getExceptionCount() const { return static_cast<int32_t>(slotOf(EXCEPTION_COUNT).number); }
    int64_t getDurationSum() const { return slotOf(DURATION_SUM).number; }
    int64_t getDurationMin() const { return slotOf(DURATION_MIN).number; }
    int64_t getDurationMax() const { return slotOf(DURATION_MAX).number; }
    // Set by the database rule when it merges a call into the attachment.
    bool isAggregated() const { return aggregated_; }
    void setAggregated(bool aggregated) { aggregated_ = aggregated; }
    // Folds one call's duration (stored unit) into sum, minimum and maximum.
    void addDuration(int64_t duration);
    void addExecCount(int32_t count) { slotOf(EXEC_COUNT).number = getExecCount() + count; }
    void addException() { slotOf(EXCEPTION_COUNT).number = getExceptionCount() + 1; }

    // The rows of the five fields, for the kinds' tables.
    static const AttachmentFieldRow ROWS[];
    static constexpr uint16_t ROW_COUNT = 5;
    static constexpr int16_t WRITE_ORDER[] = {COUNTS_STEP};

    // The table of a counting kind: the five rows, written by the counts step.
    static constexpr AttachmentKindTable kindTable(ATTACHMENT_ID id, const char* name, int32_t nodeMessageField) {
        AttachmentKindTable kind;
        kind.id = id;
        kind.name = name;
        kind.nodeMessageField = nodeMessageField;
        kind.rows = {ROWS, ROW_COUNT};
        kind.writeOrder = WRITE_ORDER;
        return kind;
    }

protected:
    explicit AggregationAttachmentBase(const AttachmentKind& kind)
        : TableAttachment<Attachment>(kind), aggregated_(false) {}
    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;
    // The name the path log gives the written message.
    virtual const char* getLogName() const = 0;

private:
    bool aggregated_;
};

}  // namespace correlation
