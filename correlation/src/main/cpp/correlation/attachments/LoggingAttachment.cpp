#include "correlation/attachments/LoggingAttachment.h"

namespace correlation {

namespace {

// Id 2 is no field of this kind. The message is no term of the aggregation hash.
const AttachmentFieldRow ROWS[] = {
    {0, "LOGGING_MESSAGE", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
    {1, "LOGGING_LOGGERNAME", FieldKind::STRING, 1, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {3, "LOGGING_LEVEL_NAME", FieldKind::STRING, 4, FIELD_KEEP | FIELD_AGGREGATED, -1, -1, nullptr, 0},
};

// Fields 1, 2, 4.
const int16_t WRITE_ORDER[] = {1, 0, 2};

const AttachmentLogItem LOG[] = {
    {2, "logLevelName=", false},
    {1, ",loggerName=", false},
    {0, ",message=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(21, "LoggingAttachment", false, true, Attachment::NO_HOSTNAME_FIELD, 23, ROWS, WRITE_ORDER, 0, LOG);

}  // namespace

const AttachmentKind& LoggingAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
