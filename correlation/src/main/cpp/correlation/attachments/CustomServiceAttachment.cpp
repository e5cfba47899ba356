#include "correlation/attachments/CustomServiceAttachment.h"

namespace correlation {

namespace {

// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { ID, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "CUSTOMSERVICE_SERVICE_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

const int16_t WRITE_ORDER[] = {row::ID};

const AttachmentLogItem LOG[] = {
    {row::ID, "serviceid=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(33, "CustomServiceAttachment", true, false, Attachment::NO_HOSTNAME_FIELD, 32, ROWS, WRITE_ORDER, 0, LOG,
              nullptr, SamplingKeyRule::STRING_HASH, {0, -1});

}  // namespace

const AttachmentKind& CustomServiceAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
