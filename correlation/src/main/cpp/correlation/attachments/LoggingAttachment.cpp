#include "correlation/attachments/LoggingAttachment.h"

namespace correlation {

namespace {

// Id 2 is no field of this kind. The message is no term of the aggregation hash.
// The rows' names, each the field id its row holds (a stable tag, never a
// position): the lists below find a name's row by row<...> at compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    MESSAGE = 0,
    LOGGERNAME = 1,
    LEVEL_NAME = 3,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "LOGGING_MESSAGE", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
    {1, "LOGGING_LOGGERNAME", FieldKind::STRING, 1, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {3, "LOGGING_LEVEL_NAME", FieldKind::STRING, 4, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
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
    KindDescription kind;
    kind.id = 21;
    kind.name = "LoggingAttachment";
    kind.requiresFinishedNode = true;
    kind.nodeMessageField = 23;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind.table();
}();

}  // namespace

const AttachmentKind& LoggingAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
