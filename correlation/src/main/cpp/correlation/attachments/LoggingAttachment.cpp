#include "correlation/attachments/LoggingAttachment.h"

namespace correlation {

namespace {

// Id 2 is no field of this kind. The message is no term of the aggregation hash.
// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { MESSAGE, LOGGERNAME, LEVEL_NAME, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "LOGGING_MESSAGE", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
    {1, "LOGGING_LOGGERNAME", FieldKind::STRING, 1, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {3, "LOGGING_LEVEL_NAME", FieldKind::STRING, 4, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

// Fields 1, 2, 4.
const int16_t WRITE_ORDER[] = {row::LOGGERNAME, row::MESSAGE, row::LEVEL_NAME};

const AttachmentLogItem LOG[] = {
    {row::LEVEL_NAME, "logLevelName=", false},
    {row::LOGGERNAME, ",loggerName=", false},
    {row::MESSAGE, ",message=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(21, "LoggingAttachment", false, true, Attachment::NO_HOSTNAME_FIELD, 23, ROWS, WRITE_ORDER, 0, LOG);

}  // namespace

const AttachmentKind& LoggingAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
