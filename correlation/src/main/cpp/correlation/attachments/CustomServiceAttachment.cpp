#include "correlation/attachments/CustomServiceAttachment.h"

namespace correlation {

namespace {

const AttachmentFieldRow ROWS[] = {
    {0, "CUSTOMSERVICE_SERVICE_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
};

const int16_t WRITE_ORDER[] = {0};

const AttachmentLogItem LOG[] = {
    {0, "serviceid=", false},
};

const AttachmentKindTable TABLE = {
    33,          "CustomServiceAttachment",
    true,        false,
    Attachment::NO_HOSTNAME_FIELD, 32,
    ROWS,        sizeof(ROWS) / sizeof(ROWS[0]),
    WRITE_ORDER, sizeof(WRITE_ORDER) / sizeof(WRITE_ORDER[0]),
    0,           LOG,
    sizeof(LOG) / sizeof(LOG[0]),
    nullptr,
    SamplingKeyRule::STRING_HASH,
    {0, -1},
};

}  // namespace

const AttachmentKind& CustomServiceAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
