#include "correlation/attachments/ExternalCallAttachment.h"

namespace correlation {

namespace {

const AttachmentFieldRow ROWS[] = {
    {0, "EXTERNALCALL_CALL_TYPE_ID", FieldKind::INT32, 1, FIELD_FROM_UNSET | FIELD_AGGREGATED, -1, -1, nullptr, -1},
    {1, "EXTERNALCALL_OPERATION_NAME_ID", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {2, "EXTERNALCALL_HOSTNAME_ID", FieldKind::HOSTNAME, 3, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {3, "EXTERNALCALL_PORTNO_ID", FieldKind::PORT, 0, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
};

// Fields 1, 2, 3, then the host IP container (4).
const int16_t WRITE_ORDER[] = {0, 1, 2, STEP_IP_CONTAINER};

const AttachmentLogItem LOG[] = {
    {0, "call=", false},
    {1, ",operationname=", false},
    {2, ",hostname=", false},
    {3, ",port=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(90, "ExternalCallAttachment", true, false, 2, 55, ROWS, WRITE_ORDER, 4, LOG);

}  // namespace

const AttachmentKind& ExternalCallAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
