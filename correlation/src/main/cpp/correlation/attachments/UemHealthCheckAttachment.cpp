#include "correlation/attachments/UemHealthCheckAttachment.h"

namespace correlation {

namespace {

const AttachmentFieldRow ROWS[] = {
    {0, "UEMHEALTHCHECK_ISINJECTED_ID", FieldKind::BOOL, 1, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    // An injection failure reason code, passed through unchanged.
    {1, "UEMHEALTHCHECK_INJECTIONFAILUREREASON_ID", FieldKind::INT32, 2, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {2, "UEMHEALTHCHECK_COOKIEDOMAIN_ID", FieldKind::STRING, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {3, "UEMHEALTHCHECK_INJECTIONDETAILSLOG_ID", FieldKind::STRING, 4, FIELD_KEEP, -1, -1, nullptr, 0},
    {4, "UEMHEALTHCHECK_APPLICATION_ID", FieldKind::STRING, 5, FIELD_KEEP, -1, -1, nullptr, 0},
};

const int16_t WRITE_ORDER[] = {0, 1, 2, 3, 4};

const AttachmentLogItem LOG[] = {
    {0, "isInjected=", false},           {1, ",injectionFailureReason=", false}, {2, ",cookieDomain=", false},
    {3, ",injectionDetailsLog=", false}, {4, ",applicationId=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(87, "UemHealthCheckAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 47, ROWS, WRITE_ORDER, 0,
              LOG, nullptr, SamplingKeyRule::NONE, {0, 0});

}  // namespace

const AttachmentKind& UemHealthCheckAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
