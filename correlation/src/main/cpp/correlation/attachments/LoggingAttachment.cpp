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

const AttachmentKindTable TABLE = {
    21,          "LoggingAttachment",
    false,       true,
    Attachment::NO_HOSTNAME_FIELD, 23,
    ROWS,        sizeof(ROWS) / sizeof(ROWS[0]),
    WRITE_ORDER, sizeof(WRITE_ORDER) / sizeof(WRITE_ORDER[0]),
    0,           LOG,
    sizeof(LOG) / sizeof(LOG[0]),
    nullptr,
    SamplingKeyRule::NONE,
    {-1, -1, -1, -1},
};

}  // namespace

const AttachmentKind& LoggingAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
