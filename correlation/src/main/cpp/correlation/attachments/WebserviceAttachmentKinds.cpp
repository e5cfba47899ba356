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

constexpr AttachmentKindTable CLIENT =
    kindTable(25, "WebserviceClientAttachment", true, false, 2, 20, CLIENT_ROWS, CLIENT_WRITE_ORDER, 3, CLIENT_LOG,
              nullptr, SamplingKeyRule::WORDS, {0, 1, -1, -1});

constexpr AttachmentKindTable SERVER =
    kindTable(26, "WebserviceServerAttachment", true, false, Attachment::NO_HOSTNAME_FIELD, 31, SERVER_ROWS,
              SERVER_WRITE_ORDER, 0, SERVER_LOG, "no logging of endpoints yet", SamplingKeyRule::WORDS, {0, 1, 2, 3});

}  // namespace

const AttachmentKind& WebserviceClientAttachment::kind() { return kindOf<CLIENT>(); }

const AttachmentKind& WebserviceServerAttachment::kind() { return kindOf<SERVER>(); }

}  // namespace correlation
