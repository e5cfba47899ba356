#include "correlation/attachments/UemHealthCheckAttachment.h"

namespace correlation {

namespace {

// Ids are positions, the lists run through the rows in order.
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "UEMHEALTHCHECK_ISINJECTED_ID", FieldKind::BOOL, 1, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    // An injection failure reason code, passed through unchanged.
    {1, "UEMHEALTHCHECK_INJECTIONFAILUREREASON_ID", FieldKind::INT32, 2, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {2, "UEMHEALTHCHECK_COOKIEDOMAIN_ID", FieldKind::STRING, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {3, "UEMHEALTHCHECK_INJECTIONDETAILSLOG_ID", FieldKind::STRING, 4, FIELD_KEEP, -1, -1, nullptr, 0},
    {4, "UEMHEALTHCHECK_APPLICATION_ID", FieldKind::STRING, 5, FIELD_KEEP, -1, -1, nullptr, 0},
});

constexpr int16_t WRITE_ORDER[] = {0, 1, 2, 3, 4};

constexpr AttachmentLogItem LOG[] = {
    {0, "isInjected=", false},           {1, ",injectionFailureReason=", false}, {2, ",cookieDomain=", false},
    {3, ",injectionDetailsLog=", false}, {4, ",applicationId=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 87;
    kind.name = "UemHealthCheckAttachment";
    kind.nodeMessageField = 47;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& UemHealthCheckAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
