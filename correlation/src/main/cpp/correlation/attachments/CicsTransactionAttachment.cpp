#include "correlation/attachments/CicsTransactionAttachment.h"

namespace correlation {

namespace {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow ROWS[] = {
    ZOS_TRANSACTION_ROWS,
    {4, "CICS_TRANSACTION_FIELD_SYS_ID", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {5, "CICS_TRANSACTION_FIELD_TASKID", FieldKind::INT32, 3, FIELD_ALWAYS | FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {6, "CICS_TRANSACTION_FIELD_UNIT_OF_WORK_ID", FieldKind::INT64, 4, FIELD_ALWAYS | FIELD_AGGREGATED, -1, -1, nullptr,
     0},
};

const int16_t WRITE_ORDER[] = {ZosTransactionAttachment::ZOS_TRANSACTION_STEP, 4, 5, 6};

constexpr AttachmentKindTable TABLE = [] {
    KindDescription kind;
    kind.id = 31;
    kind.name = "CicsTransactionAttachment";
    kind.nodeMessageField = 60;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    return kind.table();
}();

}  // namespace

const AttachmentKind& CicsTransactionAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
