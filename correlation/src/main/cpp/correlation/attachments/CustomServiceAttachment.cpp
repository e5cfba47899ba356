#include "correlation/attachments/CustomServiceAttachment.h"

namespace correlation {

namespace {

// The rows' names, each the field id its row holds (a stable tag, never a
// position): the lists below find a name's row by row<...> at compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    ID = 0,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "CUSTOMSERVICE_SERVICE_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<field::ID>};

constexpr AttachmentLogItem LOG[] = {
    {row<field::ID>, "serviceid=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    KindDescription kind;
    kind.id = 33;
    kind.name = "CustomServiceAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 32;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    kind.samplingKey = SamplingKeyRule::STRING_HASH;
    kind.samplingRows = {row<field::ID>};
    return kind.table();
}();

}  // namespace

const AttachmentKind& CustomServiceAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
