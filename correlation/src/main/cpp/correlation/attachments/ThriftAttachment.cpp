#include "correlation/attachments/ThriftAttachment.h"

namespace correlation {

namespace {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow CLIENT_ROWS[] = {
    {0, "THRIFT_CLIENT_SERVICE_NAME_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "THRIFT_CLIENT_METHOD_NAME_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "THRIFT_CLIENT_HOST_NAME_ID", FieldKind::HOSTNAME, 3, 0, -1, -1, nullptr, 0},
    {3, "THRIFT_CLIENT_PORT_ID", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow SERVER_ROWS[] = {
    {0, "THRIFT_SERVER_SERVICE_NAME_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "THRIFT_SERVER_METHOD_NAME_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
};

// Fields 1, 2, then the client's 3 and IP container (4).
const int16_t CLIENT_WRITE_ORDER[] = {0, 1, 2, STEP_IP_CONTAINER};
const int16_t SERVER_WRITE_ORDER[] = {0, 1};

const AttachmentLogItem CLIENT_LOG[] = {
    {0, "serviceName=", false},
    {1, ",methodName=", false},
    {2, ",hostname=", false},
    {3, ",portno=", false},
};

// Both kinds key their sampling by the service and the method name; the
// server logs the first two items of the client's text.
constexpr AttachmentKindTable CLIENT =
    kindTable(85, "ThriftClientAttachment", true, false, 2, 44, CLIENT_ROWS, CLIENT_WRITE_ORDER, 4, CLIENT_LOG, nullptr,
              SamplingKeyRule::WORDS, {0, 1, -1, -1});

constexpr AttachmentKindTable SERVER =
    kindTable(86, "ThriftServerAttachment", true, false, Attachment::NO_HOSTNAME_FIELD, 45, SERVER_ROWS,
              SERVER_WRITE_ORDER, 0, {CLIENT_LOG, 2}, nullptr, SamplingKeyRule::WORDS, {0, 1, -1, -1});

}  // namespace

const AttachmentKind& ThriftAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& ThriftAttachment::serverKind() { return kindOf<SERVER>(); }

}  // namespace correlation
