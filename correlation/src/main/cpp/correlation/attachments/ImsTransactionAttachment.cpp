#include "correlation/attachments/ImsTransactionAttachment.h"

namespace correlation {

namespace {

const int16_t ZOS = ZosTransactionAttachment::ZOS_TRANSACTION_STEP;
const uint16_t NUMBER = FIELD_ALWAYS | FIELD_AGGREGATED;

// The terminal set under its id travels as the message's terminal name (field 2).
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow TRANSACTION_ROWS[] = {
    ZOS_TRANSACTION_ROWS,
    {4, "IMS_TRANSACTION_FIELD_UNIT_OF_WORK_ID", FieldKind::STRING, 3, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {5, "IMS_TRANSACTION_FIELD_TERMINAL_ID", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {6, "IMS_TRANSACTION_FIELD_USER_ID", FieldKind::STRING, 4, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {7, "IMS_TRANSACTION_FIELD_MESSAGE_LENGTH", FieldKind::INT32, 5, NUMBER, -1, -1, nullptr, 0},
    {8, "IMS_TRANSACTION_FIELD_MESSAGE_SEGMENT_COUNT", FieldKind::INT32, 6, NUMBER, -1, -1, nullptr, 0},
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow EXECUTION_ROWS[] = {
    ZOS_TRANSACTION_ROWS,
    {4, "IMS_TRANSACTION_EXEC_FIELD_PSB_NAME", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {5, "IMS_TRANSACTION_EXEC_FIELD_UNIT_OF_WORK_ID", FieldKind::STRING, 3, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {6, "IMS_TRANSACTION_EXEC_FIELD_SCHEDULE_COUNT", FieldKind::INT32, 4, NUMBER, -1, -1, nullptr, 0},
    {7, "IMS_TRANSACTION_EXEC_FIELD_COMMIT_COUNT", FieldKind::INT32, 5, NUMBER, -1, -1, nullptr, 0},
    {8, "IMS_TRANSACTION_EXEC_FIELD_EXECUTION_CLASS", FieldKind::INT32, 6, NUMBER, -1, -1, nullptr, 0},
    {9, "IMS_TRANSACTION_EXEC_FIELD_CURRENT_PRIORITY", FieldKind::INT32, 7, NUMBER, -1, -1, nullptr, 0},
};

const int16_t TRANSACTION_WRITE_ORDER[] = {ZOS, 4, 5, 6, 7, 8};
const int16_t EXECUTION_WRITE_ORDER[] = {ZOS, 4, 5, 6, 7, 8, 9};

constexpr AttachmentKindTable TRANSACTION = [] {
    KindDescription kind;
    kind.id = 94;
    kind.name = "ImsTransactionAttachment";
    kind.nodeMessageField = 61;
    kind.rows = TRANSACTION_ROWS;
    kind.writeOrder = TRANSACTION_WRITE_ORDER;
    return kind.table();
}();

constexpr AttachmentKindTable EXECUTION = [] {
    KindDescription kind;
    kind.id = 95;
    kind.name = "ImsTransactionExecutionAttachment";
    kind.nodeMessageField = 62;
    kind.rows = EXECUTION_ROWS;
    kind.writeOrder = EXECUTION_WRITE_ORDER;
    return kind.table();
}();

}  // namespace

const AttachmentKind& ImsTransactionAttachment::transactionKind() { return kindOf<TRANSACTION>(); }

const AttachmentKind& ImsTransactionAttachment::executionKind() { return kindOf<EXECUTION>(); }

}  // namespace correlation
