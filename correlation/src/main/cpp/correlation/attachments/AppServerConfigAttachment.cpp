#include "correlation/attachments/AppServerConfigAttachment.h"

namespace correlation {

namespace {

// The file map keys by name (hash, CCSID, text and unavailable mark), so two
// names of equal text in different CCSIDs are two files. Ids are positions,
// the lists run through the rows in order.
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "APPSERVERCONFIG_CONTEXTPATH", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "APPSERVERCONFIG_FILEMAP", FieldKind::KEY_VALUE, 2, 0, -1, -1, nullptr, 0},
});

constexpr int16_t WRITE_ORDER[] = {0, 1};

// File names and texts stay out of the log.
constexpr AttachmentLogItem LOG[] = {
    {0, "contextPath=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 37;
    kind.name = "AppServerConfigAttachment";
    kind.nodeMessageField = 46;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    kind.logTail = ",configFiles= not logged yet";
    return kind;
}();

}  // namespace

const AttachmentKind& AppServerConfigAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
