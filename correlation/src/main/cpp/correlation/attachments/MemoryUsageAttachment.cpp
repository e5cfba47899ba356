#include "correlation/attachments/MemoryUsageAttachment.h"

namespace correlation {

namespace {

// Ids are positions, the lists run through the rows in order.
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "MEMORY_USAGE_START", FieldKind::INT32, 1, 0, -1, -1, nullptr, -1},
    {1, "MEMORY_USAGE_PEAK", FieldKind::INT32, 2, 0, -1, -1, nullptr, -1},
});

constexpr int16_t WRITE_ORDER[] = {0, 1};

constexpr AttachmentLogItem LOG[] = {
    {0, "start=", false},
    {1, ",peak=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 91;
    kind.name = "MemoryUsageAttachment";
    kind.nodeMessageField = 57;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& MemoryUsageAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
