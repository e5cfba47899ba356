#include "correlation/attachments/ImsTransactionAttachment.h"

namespace correlation {

namespace {

// The names of each kind's own rows, each its row's id (a stable tag, never
// a position), the first column of its row after the shared rows (ids 0 to
// 3): the write orders find a name's row at compile time.
namespace transaction {
enum Id : ATTACHMENT_FIELD_ID {
    UNIT_OF_WORK_ID = 4,
    TERMINAL_ID = 5,
    USER_ID = 6,
    MESSAGE_LENGTH = 7,
    MESSAGE_SEGMENT_COUNT = 8,
};
}  // namespace transaction

namespace execution {
enum Id : ATTACHMENT_FIELD_ID {
    PSB_NAME = 4,
    UNIT_OF_WORK_ID = 5,
    SCHEDULE_COUNT = 6,
    COMMIT_COUNT = 7,
    EXECUTION_CLASS = 8,
    CURRENT_PRIORITY = 9,
};
}  // namespace execution

const int16_t ZOS = ZosTransactionAttachment::ZOS_TRANSACTION_STEP;
const uint16_t NUMBER = FIELD_ALWAYS | FIELD_AGGREGATED;

// The terminal set under its id travels as the message's terminal name (field 2).
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto TRANSACTION_ROWS = fieldRows<transaction::Id>({
    ZOS_TRANSACTION_ROWS(transaction::Id),
    {transaction::UNIT_OF_WORK_ID, "IMS_TRANSACTION_FIELD_UNIT_OF_WORK_ID", FieldKind::STRING, 3, FIELD_AGGREGATED, -1,
     -1, nullptr, 0},
    {transaction::TERMINAL_ID, "IMS_TRANSACTION_FIELD_TERMINAL_ID", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1,
     nullptr, 0},
    {transaction::USER_ID, "IMS_TRANSACTION_FIELD_USER_ID", FieldKind::STRING, 4, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {transaction::MESSAGE_LENGTH, "IMS_TRANSACTION_FIELD_MESSAGE_LENGTH", FieldKind::INT32, 5, NUMBER, -1, -1, nullptr,
     0},
    {transaction::MESSAGE_SEGMENT_COUNT, "IMS_TRANSACTION_FIELD_MESSAGE_SEGMENT_COUNT", FieldKind::INT32, 6, NUMBER, -1,
     -1, nullptr, 0},
});

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto EXECUTION_ROWS = fieldRows<execution::Id>({
    ZOS_TRANSACTION_ROWS(execution::Id),
    {execution::PSB_NAME, "IMS_TRANSACTION_EXEC_FIELD_PSB_NAME", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1,
     nullptr, 0},
    {execution::UNIT_OF_WORK_ID, "IMS_TRANSACTION_EXEC_FIELD_UNIT_OF_WORK_ID", FieldKind::STRING, 3, FIELD_AGGREGATED,
     -1, -1, nullptr, 0},
    {execution::SCHEDULE_COUNT, "IMS_TRANSACTION_EXEC_FIELD_SCHEDULE_COUNT", FieldKind::INT32, 4, NUMBER, -1, -1,
     nullptr, 0},
    {execution::COMMIT_COUNT, "IMS_TRANSACTION_EXEC_FIELD_COMMIT_COUNT", FieldKind::INT32, 5, NUMBER, -1, -1, nullptr,
     0},
    {execution::EXECUTION_CLASS, "IMS_TRANSACTION_EXEC_FIELD_EXECUTION_CLASS", FieldKind::INT32, 6, NUMBER, -1, -1,
     nullptr, 0},
    {execution::CURRENT_PRIORITY, "IMS_TRANSACTION_EXEC_FIELD_CURRENT_PRIORITY", FieldKind::INT32, 7, NUMBER, -1, -1,
     nullptr, 0},
});

// The row of a named field in each kind's rows, found at compile time: a name
// whose id does not stand there exactly once does not compile.
template <transaction::Id id>
constexpr int16_t transactionRow = rowOfField(TRANSACTION_ROWS, id);
template <execution::Id id>
constexpr int16_t executionRow = rowOfField(EXECUTION_ROWS, id);

constexpr int16_t TRANSACTION_WRITE_ORDER[] = {ZOS,
                                               transactionRow<transaction::UNIT_OF_WORK_ID>,
                                               transactionRow<transaction::TERMINAL_ID>,
                                               transactionRow<transaction::USER_ID>,
                                               transactionRow<transaction::MESSAGE_LENGTH>,
                                               transactionRow<transaction::MESSAGE_SEGMENT_COUNT>};
constexpr int16_t EXECUTION_WRITE_ORDER[] = {ZOS,
                                             executionRow<execution::PSB_NAME>,
                                             executionRow<execution::UNIT_OF_WORK_ID>,
                                             executionRow<execution::SCHEDULE_COUNT>,
                                             executionRow<execution::COMMIT_COUNT>,
                                             executionRow<execution::EXECUTION_CLASS>,
                                             executionRow<execution::CURRENT_PRIORITY>};

constexpr AttachmentKindTable TRANSACTION = [] {
    AttachmentKindTable kind;
    kind.id = 94;
    kind.name = "ImsTransactionAttachment";
    kind.nodeMessageField = 61;
    kind.rows = TRANSACTION_ROWS;
    kind.writeOrder = TRANSACTION_WRITE_ORDER;
    return kind;
}();

constexpr AttachmentKindTable EXECUTION = [] {
    AttachmentKindTable kind;
    kind.id = 95;
    kind.name = "ImsTransactionExecutionAttachment";
    kind.nodeMessageField = 62;
    kind.rows = EXECUTION_ROWS;
    kind.writeOrder = EXECUTION_WRITE_ORDER;
    return kind;
}();

}  // namespace

const AttachmentKind& ImsTransactionAttachment::transactionKind() { return kindOf<TRANSACTION>(); }

const AttachmentKind& ImsTransactionAttachment::executionKind() { return kindOf<EXECUTION>(); }

}  // namespace correlation
