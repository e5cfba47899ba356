#include "correlation/attachments/DLIDatabaseAttachment.h"

#include <ostream>

namespace correlation {

namespace {

// In declared order, which the wire fields follow (the segment's level and
// name swap their ids against their wire fields); every text is a term of the
// aggregation hash.
// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { PCB, SEGMENT_NAME, SEGMENT_LEVEL, PROCOPT, DBORLTERM_NAME, STATUS_CODE, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {1, "DLI_DATABASE_PCB", FieldKind::STRING, 1, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {3, "DLI_DATABASE_SEGMENT_NAME", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {2, "DLI_DATABASE_SEGMENT_LEVEL", FieldKind::STRING, 3, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {4, "DLI_DATABASE_PROCOPT", FieldKind::STRING, 4, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {5, "DLI_DATABASE_DBORLTERM_NAME", FieldKind::STRING, 5, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {6, "DLI_DATABASE_STATUS_CODE", FieldKind::STRING, 6, FIELD_AGGREGATED, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

const int16_t WRITE_ORDER[] = {row::PCB,     row::SEGMENT_NAME,   row::SEGMENT_LEVEL,
                               row::PROCOPT, row::DBORLTERM_NAME, row::STATUS_CODE};

constexpr AttachmentKindTable TABLE = kindTable(97, "DLIDatabaseAttachment", false, false,
                                                Attachment::NO_HOSTNAME_FIELD, 64, ROWS, WRITE_ORDER, 0, nullptr);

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
