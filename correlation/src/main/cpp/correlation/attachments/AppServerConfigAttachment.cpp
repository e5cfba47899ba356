#include "correlation/attachments/AppServerConfigAttachment.h"

namespace correlation {

namespace {

// The file map keys by name (hash, CCSID, text and unavailable mark), so two
// names of equal text in different CCSIDs are two files.
// The rows' names, each the field id its row holds (a stable tag, never a
// position): the lists below find a name's row by row<...> at compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    CONTEXTPATH = 0,
    FILEMAP = 1,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "APPSERVERCONFIG_CONTEXTPATH", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "APPSERVERCONFIG_FILEMAP", FieldKind::KEY_VALUE, 2, 0, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<field::CONTEXTPATH>, row<field::FILEMAP>};

// File names and texts stay out of the log.
constexpr AttachmentLogItem LOG[] = {
    {row<field::CONTEXTPATH>, "contextPath=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    KindDescription kind;
    kind.id = 37;
    kind.name = "AppServerConfigAttachment";
    kind.nodeMessageField = 46;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    kind.logTail = ",configFiles= not logged yet";
    return kind.table();
}();

}  // namespace

const AttachmentKind& AppServerConfigAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
