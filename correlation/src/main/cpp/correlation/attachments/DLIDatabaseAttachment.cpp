#include "correlation/attachments/DLIDatabaseAttachment.h"

#include <ostream>

namespace correlation {

namespace {

// In declared order, which the wire fields follow (the segment's level and
// name swap their ids against their wire fields); every text is a term of the
// aggregation hash.
// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row by row<...> at
// compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    PCB = 1,
    SEGMENT_NAME = 3,
    SEGMENT_LEVEL = 2,
    PROCOPT = 4,
    DBORLTERM_NAME = 5,
    STATUS_CODE = 6,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    {field::PCB, "DLI_DATABASE_PCB", FieldKind::STRING, 1, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {field::SEGMENT_NAME, "DLI_DATABASE_SEGMENT_NAME", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {field::SEGMENT_LEVEL, "DLI_DATABASE_SEGMENT_LEVEL", FieldKind::STRING, 3, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {field::PROCOPT, "DLI_DATABASE_PROCOPT", FieldKind::STRING, 4, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {field::DBORLTERM_NAME, "DLI_DATABASE_DBORLTERM_NAME", FieldKind::STRING, 5, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {field::STATUS_CODE, "DLI_DATABASE_STATUS_CODE", FieldKind::STRING, 6, FIELD_AGGREGATED, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<field::PCB>,     row<field::SEGMENT_NAME>,   row<field::SEGMENT_LEVEL>,
                                   row<field::PROCOPT>, row<field::DBORLTERM_NAME>, row<field::STATUS_CODE>};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 97;
    kind.name = "DLIDatabaseAttachment";
    kind.nodeMessageField = 64;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    return kind;
}();

}  // namespace

const AttachmentKind& DLIDatabaseAttachment::kind() { return kindOf<TABLE>(); }

bool DLIDatabaseAttachment::toString(Correlation& correlation, std::ostream& out) const {
    writePlainLog(correlation, out);
    return true;
}

bool DLIDatabaseAttachment::dumpField(Correlation& correlation, ATTACHMENT_FIELD_ID id, std::ostream& out) const {
    return dumpRow(correlation, id, out);
}

}  // namespace correlation
