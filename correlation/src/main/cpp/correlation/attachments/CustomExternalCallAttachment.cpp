#include "correlation/attachments/CustomExternalCallAttachment.h"

namespace correlation {

namespace {

const AttachmentFieldRow ROWS[] = {
    {0, "CUSTOM_EXTERNAL_CALL_SERVICE_NAME", FieldKind::STRING, 1, FIELD_KEEP, -1, -1, nullptr, 0},
    {1, "CUSTOM_EXTERNAL_CALL_INSTANCE_NAME", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
};

// Field 2, then field 1.
const int16_t WRITE_ORDER[] = {1, 0};

const AttachmentLogItem LOG[] = {
    {0, "serviceName=", false},
    {1, ",instanceName=", false},
};

const AttachmentKindTable TABLE = {
    96,          "CustomExternalCallAttachment",
    false,       false,
    Attachment::NO_HOSTNAME_FIELD, 63,
    ROWS,        sizeof(ROWS) / sizeof(ROWS[0]),
    WRITE_ORDER, sizeof(WRITE_ORDER) / sizeof(WRITE_ORDER[0]),
    0,           LOG,
    sizeof(LOG) / sizeof(LOG[0]),
    nullptr,
    SamplingKeyRule::NONE,
    {0, 0},
};

}  // namespace

const AttachmentKind& CustomExternalCallAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
