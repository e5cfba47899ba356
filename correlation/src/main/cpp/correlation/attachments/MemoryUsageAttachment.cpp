#include "correlation/attachments/MemoryUsageAttachment.h"

namespace correlation {

namespace {

// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { START, PEAK, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "MEMORY_USAGE_START", FieldKind::INT32, 1, 0, -1, -1, nullptr, -1},
    {1, "MEMORY_USAGE_PEAK", FieldKind::INT32, 2, 0, -1, -1, nullptr, -1},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

const int16_t WRITE_ORDER[] = {row::START, row::PEAK};

const AttachmentLogItem LOG[] = {
    {row::START, "start=", false},
    {row::PEAK, ",peak=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(91, "MemoryUsageAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 57, ROWS, WRITE_ORDER, 0, LOG);

}  // namespace

const AttachmentKind& MemoryUsageAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
