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

constexpr AttachmentKindTable TABLE =
    kindTable(33, "CustomServiceAttachment", true, false, Attachment::NO_HOSTNAME_FIELD, 32, ROWS, WRITE_ORDER, 0, LOG,
              nullptr, SamplingKeyRule::STRING_HASH, {0, -1});

}  // namespace

const AttachmentKind& CustomServiceAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
