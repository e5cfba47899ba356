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
constexpr AttachmentKindTable CLIENT = [] {
    KindDescription kind;
    kind.id = 85;
    kind.name = "ThriftClientAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = 2;
    kind.nodeMessageField = 44;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = CLIENT_WRITE_ORDER;
    kind.ipContainerField = 4;
    kind.log = CLIENT_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {0, 1};
    return kind.table();
}();

constexpr AttachmentKindTable SERVER = [] {
    KindDescription kind;
    kind.id = 86;
    kind.name = "ThriftServerAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 45;
    kind.rows = SERVER_ROWS;
    kind.writeOrder = SERVER_WRITE_ORDER;
    kind.log = {CLIENT_LOG, 2};
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {0, 1};
    return kind.table();
}();

}  // namespace

const AttachmentKind& ThriftAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& ThriftAttachment::serverKind() { return kindOf<SERVER>(); }

}  // namespace correlation
