#include "correlation/attachments/MemoryUsageAttachment.h"

namespace correlation {

namespace {

// The rows' names, each the field id its row holds (a stable tag, never a
// position): the lists below find a name's row by row<...> at compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    START = 0,
    PEAK = 1,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "MEMORY_USAGE_START", FieldKind::INT32, 1, 0, -1, -1, nullptr, -1},
    {1, "MEMORY_USAGE_PEAK", FieldKind::INT32, 2, 0, -1, -1, nullptr, -1},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<field::START>, row<field::PEAK>};

constexpr AttachmentLogItem LOG[] = {
    {row<field::START>, "start=", false},
    {row<field::PEAK>, ",peak=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    KindDescription kind;
    kind.id = 91;
    kind.name = "MemoryUsageAttachment";
    kind.nodeMessageField = 57;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind.table();
}();

}  // namespace

const AttachmentKind& MemoryUsageAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
