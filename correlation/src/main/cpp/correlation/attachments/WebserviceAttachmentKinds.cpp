// The tables of the two web service kinds.
#include "correlation/attachments/WebserviceClientAttachment.h"
#include "correlation/attachments/WebserviceServerAttachment.h"

namespace correlation {

namespace {

const uint16_t ONCE = FIELD_ONCE_PER_SET | FIELD_KEEP;

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow CLIENT_ROWS[] = {
    {0, "WEBSERVICECLIENT_ENDPOINT", FieldKind::STRING, 1, ONCE, -1, -1, nullptr, 0},
    {1, "WEBSERVICECLIENT_OPERATIONNAME", FieldKind::STRING, 2, ONCE, -1, -1, nullptr, 0},
    {2, "WEBSERVICECLIENT_HOSTNAME", FieldKind::HOSTNAME, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {3, "WEBSERVICECLIENT_PORTNO", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
};

// Vendor and technology carry no name of their own and go out whatever their
// value (-1 too) once after each setting.
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow SERVER_ROWS[] = {
    {0, "WEBSERVICESERVER_CLASSNAME", FieldKind::STRING, 1, ONCE, -1, -1, nullptr, 0},
    {1, "WEBSERVICESERVER_METHODNAME", FieldKind::STRING, 2, ONCE, -1, -1, nullptr, 0},
    {2, "WEBSERVICESERVER_SERVICE_NAME", FieldKind::STRING, 3, ONCE, -1, -1, nullptr, 0},
    {3, "WEBSERVICESERVER_SERVICE_NAME_NAMESPACE", FieldKind::STRING, 4, ONCE, -1, -1, nullptr, 0},
    {4, "4", FieldKind::INT32, 5, ONCE | FIELD_ALWAYS, -1, -1, nullptr, -1},
    {5, "5", FieldKind::INT32, 6, ONCE | FIELD_ALWAYS, -1, -1, nullptr, -1},
    {6, "WEBSERVICESERVER_SERVICE_ENDPOINT", FieldKind::STRING_LIST, 7, ONCE, -1, -1, nullptr, 0},
    {7, "WEBSERVICESERVER_OPERATION_ENDPOINT", FieldKind::STRING_LIST, 8, ONCE, -1, -1, nullptr, 0},
};

// Fields 1, 2, then the client's IP container (3).
const int16_t CLIENT_WRITE_ORDER[] = {0, 1, STEP_IP_CONTAINER};
const int16_t SERVER_WRITE_ORDER[] = {0, 1, 2, 3, 4, 5, 6, 7};

const AttachmentLogItem CLIENT_LOG[] = {
    {0, "endpoint=", false},
    {1, ",opname=", false},
    {2, ",hostname=", false},
    {3, ",portno=", false},
};

// The server's pairs run into each other (no separators).
const AttachmentLogItem SERVER_LOG[] = {
    {0, "className=", false},   {1, "methodName=", false},
    {2, "serviceName=", false}, {3, "serviceNameNamespace=", false},
    {4, "vendor=", false},      {5, "technology=", false},
};

constexpr AttachmentKindTable CLIENT = [] {
    KindDescription kind;
    kind.id = 25;
    kind.name = "WebserviceClientAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = 2;
    kind.nodeMessageField = 20;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = CLIENT_WRITE_ORDER;
    kind.ipContainerField = 3;
    kind.log = CLIENT_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {0, 1};
    return kind.table();
}();

constexpr AttachmentKindTable SERVER = [] {
    KindDescription kind;
    kind.id = 26;
    kind.name = "WebserviceServerAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 31;
    kind.rows = SERVER_ROWS;
    kind.writeOrder = SERVER_WRITE_ORDER;
    kind.log = SERVER_LOG;
    kind.logTail = "no logging of endpoints yet";
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {0, 1, 2, 3};
    return kind.table();
}();

}  // namespace

const AttachmentKind& WebserviceClientAttachment::kind() { return kindOf<CLIENT>(); }

const AttachmentKind& WebserviceServerAttachment::kind() { return kindOf<SERVER>(); }

}  // namespace correlation
