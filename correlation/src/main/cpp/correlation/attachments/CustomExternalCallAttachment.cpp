#include "correlation/attachments/CustomExternalCallAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row by row<...> at
// compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    SERVICE_NAME = 0,
    INSTANCE_NAME = 1,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    {field::SERVICE_NAME, "CUSTOM_EXTERNAL_CALL_SERVICE_NAME", FieldKind::STRING, 1, FIELD_KEEP, -1, -1, nullptr, 0},
    {field::INSTANCE_NAME, "CUSTOM_EXTERNAL_CALL_INSTANCE_NAME", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

// Field 2, then field 1.
constexpr int16_t WRITE_ORDER[] = {row<field::INSTANCE_NAME>, row<field::SERVICE_NAME>};

constexpr AttachmentLogItem LOG[] = {
    {row<field::SERVICE_NAME>, "serviceName=", false},
    {row<field::INSTANCE_NAME>, ",instanceName=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 96;
    kind.name = "CustomExternalCallAttachment";
    kind.nodeMessageField = 63;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& CustomExternalCallAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
