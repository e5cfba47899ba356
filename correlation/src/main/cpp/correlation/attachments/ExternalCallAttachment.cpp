#include "correlation/attachments/ExternalCallAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row by row<...> at
// compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    CALL_TYPE_ID = 0,
    OPERATION_NAME_ID = 1,
    HOSTNAME_ID = 2,
    PORTNO_ID = 3,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    {field::CALL_TYPE_ID, "EXTERNALCALL_CALL_TYPE_ID", FieldKind::INT32, 1, FIELD_FROM_UNSET | FIELD_AGGREGATED, -1, -1,
     nullptr, -1},
    {field::OPERATION_NAME_ID, "EXTERNALCALL_OPERATION_NAME_ID", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1,
     nullptr, 0},
    {field::HOSTNAME_ID, "EXTERNALCALL_HOSTNAME_ID", FieldKind::HOSTNAME, 3, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {field::PORTNO_ID, "EXTERNALCALL_PORTNO_ID", FieldKind::PORT, 0, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

// Fields 1, 2, 3, then the host IP container (4).
constexpr int16_t WRITE_ORDER[] = {row<field::CALL_TYPE_ID>, row<field::OPERATION_NAME_ID>, row<field::HOSTNAME_ID>,
                                   STEP_IP_CONTAINER};

constexpr AttachmentLogItem LOG[] = {
    {row<field::CALL_TYPE_ID>, "call=", false},
    {row<field::OPERATION_NAME_ID>, ",operationname=", false},
    {row<field::HOSTNAME_ID>, ",hostname=", false},
    {row<field::PORTNO_ID>, ",port=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 90;
    kind.name = "ExternalCallAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = field::HOSTNAME_ID;
    kind.nodeMessageField = 55;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.ipContainerField = 4;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& ExternalCallAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
