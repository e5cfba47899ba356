#include "correlation/attachments/AppServerConfigAttachment.h"

namespace correlation {

namespace {

// The file map keys by name (hash, CCSID, text and unavailable mark), so two
// names of equal text in different CCSIDs are two files.
const AttachmentFieldRow ROWS[] = {
    {0, "APPSERVERCONFIG_CONTEXTPATH", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "APPSERVERCONFIG_FILEMAP", FieldKind::KEY_VALUE, 2, 0, -1, -1, nullptr, 0},
};

const int16_t WRITE_ORDER[] = {0, 1};

// File names and texts stay out of the log.
const AttachmentLogItem LOG[] = {
    {0, "contextPath=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(37, "AppServerConfigAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 46, ROWS, WRITE_ORDER, 0,
              LOG, ",configFiles= not logged yet");

}  // namespace

const AttachmentKind& AppServerConfigAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
