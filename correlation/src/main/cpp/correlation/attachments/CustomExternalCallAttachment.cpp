#include "correlation/attachments/CustomExternalCallAttachment.h"

namespace correlation {

namespace {

// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { SERVICE_NAME, INSTANCE_NAME, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "CUSTOM_EXTERNAL_CALL_SERVICE_NAME", FieldKind::STRING, 1, FIELD_KEEP, -1, -1, nullptr, 0},
    {1, "CUSTOM_EXTERNAL_CALL_INSTANCE_NAME", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

// Field 2, then field 1.
const int16_t WRITE_ORDER[] = {row::INSTANCE_NAME, row::SERVICE_NAME};

const AttachmentLogItem LOG[] = {
    {row::SERVICE_NAME, "serviceName=", false},
    {row::INSTANCE_NAME, ",instanceName=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(96, "CustomExternalCallAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 63, ROWS, WRITE_ORDER, 0,
              LOG, nullptr, SamplingKeyRule::NONE, {0, 0});

}  // namespace

const AttachmentKind& CustomExternalCallAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
