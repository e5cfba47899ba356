#include "correlation/attachments/ExternalCallAttachment.h"

namespace correlation {

namespace {

// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { CALL_TYPE_ID, OPERATION_NAME_ID, HOSTNAME_ID, PORTNO_ID, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "EXTERNALCALL_CALL_TYPE_ID", FieldKind::INT32, 1, FIELD_FROM_UNSET | FIELD_AGGREGATED, -1, -1, nullptr, -1},
    {1, "EXTERNALCALL_OPERATION_NAME_ID", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {2, "EXTERNALCALL_HOSTNAME_ID", FieldKind::HOSTNAME, 3, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {3, "EXTERNALCALL_PORTNO_ID", FieldKind::PORT, 0, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

// Fields 1, 2, 3, then the host IP container (4).
const int16_t WRITE_ORDER[] = {row::CALL_TYPE_ID, row::OPERATION_NAME_ID, row::HOSTNAME_ID, STEP_IP_CONTAINER};

const AttachmentLogItem LOG[] = {
    {row::CALL_TYPE_ID, "call=", false},
    {row::OPERATION_NAME_ID, ",operationname=", false},
    {row::HOSTNAME_ID, ",hostname=", false},
    {row::PORTNO_ID, ",port=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(90, "ExternalCallAttachment", true, false, 2, 55, ROWS, WRITE_ORDER, 4, LOG);

}  // namespace

const AttachmentKind& ExternalCallAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
