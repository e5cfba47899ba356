#include "correlation/attachments/AppServerConfigAttachment.h"

namespace correlation {

namespace {

// The file map keys by name (hash, CCSID, text and unavailable mark), so two
// names of equal text in different CCSIDs are two files.
// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { CONTEXTPATH, FILEMAP, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "APPSERVERCONFIG_CONTEXTPATH", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "APPSERVERCONFIG_FILEMAP", FieldKind::KEY_VALUE, 2, 0, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

const int16_t WRITE_ORDER[] = {row::CONTEXTPATH, row::FILEMAP};

// File names and texts stay out of the log.
const AttachmentLogItem LOG[] = {
    {row::CONTEXTPATH, "contextPath=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(37, "AppServerConfigAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 46, ROWS, WRITE_ORDER, 0,
              LOG, ",configFiles= not logged yet");

}  // namespace

const AttachmentKind& AppServerConfigAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
