#include "correlation/attachments/UemHealthCheckAttachment.h"

namespace correlation {

namespace {

// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t {
    ISINJECTED_ID,
    INJECTIONFAILUREREASON_ID,
    COOKIEDOMAIN_ID,
    INJECTIONDETAILSLOG_ID,
    APPLICATION_ID,
    COUNT
};
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "UEMHEALTHCHECK_ISINJECTED_ID", FieldKind::BOOL, 1, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    // An injection failure reason code, passed through unchanged.
    {1, "UEMHEALTHCHECK_INJECTIONFAILUREREASON_ID", FieldKind::INT32, 2, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {2, "UEMHEALTHCHECK_COOKIEDOMAIN_ID", FieldKind::STRING, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {3, "UEMHEALTHCHECK_INJECTIONDETAILSLOG_ID", FieldKind::STRING, 4, FIELD_KEEP, -1, -1, nullptr, 0},
    {4, "UEMHEALTHCHECK_APPLICATION_ID", FieldKind::STRING, 5, FIELD_KEEP, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

const int16_t WRITE_ORDER[] = {row::ISINJECTED_ID, row::INJECTIONFAILUREREASON_ID, row::COOKIEDOMAIN_ID,
                               row::INJECTIONDETAILSLOG_ID, row::APPLICATION_ID};

const AttachmentLogItem LOG[] = {
    {row::ISINJECTED_ID, "isInjected=", false},
    {row::INJECTIONFAILUREREASON_ID, ",injectionFailureReason=", false},
    {row::COOKIEDOMAIN_ID, ",cookieDomain=", false},
    {row::INJECTIONDETAILSLOG_ID, ",injectionDetailsLog=", false},
    {row::APPLICATION_ID, ",applicationId=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(87, "UemHealthCheckAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 47, ROWS, WRITE_ORDER, 0,
              LOG, nullptr, SamplingKeyRule::NONE, {0, 0});

}  // namespace

const AttachmentKind& UemHealthCheckAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
