// The tables of the two web service kinds.
#include "correlation/attachments/WebserviceClientAttachment.h"
#include "correlation/attachments/WebserviceServerAttachment.h"

namespace correlation {

namespace {

// Each kind's rows' names, each its row's id (a stable tag, never a
// position), the first column of its row: the lists below find a name's row
// at compile time.
namespace client {
enum Id : ATTACHMENT_FIELD_ID {
    ENDPOINT = 0,
    OPERATION_NAME = 1,
    HOSTNAME = 2,
    PORTNO = 3,
};
}  // namespace client

namespace server {
enum Id : ATTACHMENT_FIELD_ID {
    CLASS_NAME = 0,
    METHOD_NAME = 1,
    SERVICE_NAME = 2,
    SERVICE_NAME_NAMESPACE = 3,
    VENDOR = 4,
    TECHNOLOGY = 5,
    SERVICE_ENDPOINT = 6,
    OPERATION_ENDPOINT = 7,
};
}  // namespace server

const uint16_t ONCE = FIELD_ONCE_PER_SET | FIELD_KEEP;

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto CLIENT_ROWS = fieldRows<client::Id>({
    {client::ENDPOINT, "WEBSERVICECLIENT_ENDPOINT", FieldKind::STRING, 1, ONCE, -1, -1, nullptr, 0},
    {client::OPERATION_NAME, "WEBSERVICECLIENT_OPERATIONNAME", FieldKind::STRING, 2, ONCE, -1, -1, nullptr, 0},
    {client::HOSTNAME, "WEBSERVICECLIENT_HOSTNAME", FieldKind::HOSTNAME, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {client::PORTNO, "WEBSERVICECLIENT_PORTNO", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
});

// Vendor and technology carry no name of their own and go out whatever their
// value (-1 too) once after each setting.
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto SERVER_ROWS = fieldRows<server::Id>({
    {server::CLASS_NAME, "WEBSERVICESERVER_CLASSNAME", FieldKind::STRING, 1, ONCE, -1, -1, nullptr, 0},
    {server::METHOD_NAME, "WEBSERVICESERVER_METHODNAME", FieldKind::STRING, 2, ONCE, -1, -1, nullptr, 0},
    {server::SERVICE_NAME, "WEBSERVICESERVER_SERVICE_NAME", FieldKind::STRING, 3, ONCE, -1, -1, nullptr, 0},
    {server::SERVICE_NAME_NAMESPACE, "WEBSERVICESERVER_SERVICE_NAME_NAMESPACE", FieldKind::STRING, 4, ONCE, -1, -1,
     nullptr, 0},
    {server::VENDOR, "4", FieldKind::INT32, 5, ONCE | FIELD_ALWAYS, -1, -1, nullptr, -1},
    {server::TECHNOLOGY, "5", FieldKind::INT32, 6, ONCE | FIELD_ALWAYS, -1, -1, nullptr, -1},
    {server::SERVICE_ENDPOINT, "WEBSERVICESERVER_SERVICE_ENDPOINT", FieldKind::STRING_LIST, 7, ONCE, -1, -1, nullptr,
     0},
    {server::OPERATION_ENDPOINT, "WEBSERVICESERVER_OPERATION_ENDPOINT", FieldKind::STRING_LIST, 8, ONCE, -1, -1,
     nullptr, 0},
});

// The row of a named field in each kind's rows, found at compile time: a name
// whose id does not stand there exactly once does not compile.
template <client::Id id>
constexpr int16_t clientRow = rowOfField(CLIENT_ROWS, id);
template <server::Id id>
constexpr int16_t serverRow = rowOfField(SERVER_ROWS, id);

// Fields 1, 2, then the client's IP container (3).
constexpr int16_t CLIENT_WRITE_ORDER[] = {clientRow<client::ENDPOINT>, clientRow<client::OPERATION_NAME>,
                                          STEP_IP_CONTAINER};
constexpr int16_t SERVER_WRITE_ORDER[] = {
    serverRow<server::CLASS_NAME>,       serverRow<server::METHOD_NAME>,
    serverRow<server::SERVICE_NAME>,     serverRow<server::SERVICE_NAME_NAMESPACE>,
    serverRow<server::VENDOR>,           serverRow<server::TECHNOLOGY>,
    serverRow<server::SERVICE_ENDPOINT>, serverRow<server::OPERATION_ENDPOINT>};

constexpr AttachmentLogItem CLIENT_LOG[] = {
    {clientRow<client::ENDPOINT>, "endpoint=", false},
    {clientRow<client::OPERATION_NAME>, ",opname=", false},
    {clientRow<client::HOSTNAME>, ",hostname=", false},
    {clientRow<client::PORTNO>, ",portno=", false},
};

// The server's pairs run into each other (no separators).
constexpr AttachmentLogItem SERVER_LOG[] = {
    {serverRow<server::CLASS_NAME>, "className=", false},
    {serverRow<server::METHOD_NAME>, "methodName=", false},
    {serverRow<server::SERVICE_NAME>, "serviceName=", false},
    {serverRow<server::SERVICE_NAME_NAMESPACE>, "serviceNameNamespace=", false},
    {serverRow<server::VENDOR>, "vendor=", false},
    {serverRow<server::TECHNOLOGY>, "technology=", false},
};

constexpr AttachmentKindTable CLIENT = [] {
    AttachmentKindTable kind;
    kind.id = 25;
    kind.name = "WebserviceClientAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = client::HOSTNAME;
    kind.nodeMessageField = 20;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = CLIENT_WRITE_ORDER;
    kind.ipContainerField = 3;
    kind.log = CLIENT_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {clientRow<client::ENDPOINT>, clientRow<client::OPERATION_NAME>};
    return kind;
}();

constexpr AttachmentKindTable SERVER = [] {
    AttachmentKindTable kind;
    kind.id = 26;
    kind.name = "WebserviceServerAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 31;
    kind.rows = SERVER_ROWS;
    kind.writeOrder = SERVER_WRITE_ORDER;
    kind.log = SERVER_LOG;
    kind.logTail = "no logging of endpoints yet";
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {serverRow<server::CLASS_NAME>, serverRow<server::METHOD_NAME>, serverRow<server::SERVICE_NAME>,
                         serverRow<server::SERVICE_NAME_NAMESPACE>};
    return kind;
}();

}  // namespace

const AttachmentKind& WebserviceClientAttachment::kind() { return kindOf<CLIENT>(); }

const AttachmentKind& WebserviceServerAttachment::kind() { return kindOf<SERVER>(); }

}  // namespace correlation
