#include "correlation/attachments/CicsTransactionAttachment.h"

namespace correlation {

namespace {

// The names of the kind's own rows, each its row's id (a stable tag, never a
// position), the first column of its row after the shared rows (ids 0 to 3):
// the write order finds a name's row at compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    SYS_ID = 4,
    TASK_ID = 5,
    UNIT_OF_WORK_ID = 6,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    ZOS_TRANSACTION_ROWS(field::Id),
    {field::SYS_ID, "CICS_TRANSACTION_FIELD_SYS_ID", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {field::TASK_ID, "CICS_TRANSACTION_FIELD_TASKID", FieldKind::INT32, 3, FIELD_ALWAYS | FIELD_AGGREGATED, -1, -1,
     nullptr, 0},
    {field::UNIT_OF_WORK_ID, "CICS_TRANSACTION_FIELD_UNIT_OF_WORK_ID", FieldKind::INT64, 4,
     FIELD_ALWAYS | FIELD_AGGREGATED, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {ZosTransactionAttachment::ZOS_TRANSACTION_STEP, row<field::SYS_ID>,
                                   row<field::TASK_ID>, row<field::UNIT_OF_WORK_ID>};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 31;
    kind.name = "CicsTransactionAttachment";
    kind.nodeMessageField = 60;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    return kind;
}();

}  // namespace

const AttachmentKind& CicsTransactionAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
