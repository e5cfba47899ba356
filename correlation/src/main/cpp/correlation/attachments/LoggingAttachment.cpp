#include "correlation/attachments/LoggingAttachment.h"

namespace correlation {

namespace {

// Id 2 is no field of this kind. The message is no term of the aggregation hash.
// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row by row<...> at
// compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    MESSAGE = 0,
    LOGGERNAME = 1,
    LEVEL_NAME = 3,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    {field::MESSAGE, "LOGGING_MESSAGE", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
    {field::LOGGERNAME, "LOGGING_LOGGERNAME", FieldKind::STRING, 1, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {field::LEVEL_NAME, "LOGGING_LEVEL_NAME", FieldKind::STRING, 4, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

// Fields 1, 2, 4.
constexpr int16_t WRITE_ORDER[] = {row<field::LOGGERNAME>, row<field::MESSAGE>, row<field::LEVEL_NAME>};

constexpr AttachmentLogItem LOG[] = {
    {row<field::LEVEL_NAME>, "logLevelName=", false},
    {row<field::LOGGERNAME>, ",loggerName=", false},
    {row<field::MESSAGE>, ",message=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 21;
    kind.name = "LoggingAttachment";
    kind.requiresFinishedNode = true;
    kind.nodeMessageField = 23;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& LoggingAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
