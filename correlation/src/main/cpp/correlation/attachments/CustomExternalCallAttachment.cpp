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

constexpr AttachmentKindTable TABLE =
    kindTable(96, "CustomExternalCallAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 63, ROWS, WRITE_ORDER, 0,
              LOG, nullptr, SamplingKeyRule::NONE, {0, 0});

}  // namespace

const AttachmentKind& CustomExternalCallAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
