#include "correlation/attachments/ThriftAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position), the
// first column of its row: the lists below find a name's row in a kind's rows
// at compile time. The server has the first two.
enum Field : ATTACHMENT_FIELD_ID {
    SERVICE_NAME = 0,
    METHOD_NAME = 1,
    HOST_NAME = 2,
    PORT = 3,
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto CLIENT_ROWS = fieldRows<Field>({
    {SERVICE_NAME, "THRIFT_CLIENT_SERVICE_NAME_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {METHOD_NAME, "THRIFT_CLIENT_METHOD_NAME_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {HOST_NAME, "THRIFT_CLIENT_HOST_NAME_ID", FieldKind::HOSTNAME, 3, 0, -1, -1, nullptr, 0},
    {PORT, "THRIFT_CLIENT_PORT_ID", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
});

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto SERVER_ROWS = fieldRows<Field>({
    {SERVICE_NAME, "THRIFT_SERVER_SERVICE_NAME_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {METHOD_NAME, "THRIFT_SERVER_METHOD_NAME_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
});

// The row of a named field in the client's, the server's or (for the lists
// both share) both kinds' rows, found at compile time: a name whose id does
// not stand there exactly once (at the same row in both) does not compile.
template <Field id>
constexpr int16_t client = rowOfField(CLIENT_ROWS, id);
template <Field id>
constexpr int16_t server = rowOfField(SERVER_ROWS, id);
template <Field id>
constexpr int16_t both = rowOfSharedField(CLIENT_ROWS, SERVER_ROWS, id);

// Fields 1, 2, then the client's 3 and IP container (4).
constexpr int16_t CLIENT_WRITE_ORDER[] = {client<SERVICE_NAME>, client<METHOD_NAME>, client<HOST_NAME>,
                                          STEP_IP_CONTAINER};
constexpr int16_t SERVER_WRITE_ORDER[] = {server<SERVICE_NAME>, server<METHOD_NAME>};

// The server logs the first two items.
constexpr AttachmentLogItem CLIENT_LOG[] = {
    {both<SERVICE_NAME>, "serviceName=", false},
    {both<METHOD_NAME>, ",methodName=", false},
    {client<HOST_NAME>, ",hostname=", false},
    {client<PORT>, ",portno=", false},
};

// Both kinds key their sampling by the service and the method name.
constexpr AttachmentKindTable CLIENT = [] {
    AttachmentKindTable kind;
    kind.id = 85;
    kind.name = "ThriftClientAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = HOST_NAME;
    kind.nodeMessageField = 44;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = CLIENT_WRITE_ORDER;
    kind.ipContainerField = 4;
    kind.log = CLIENT_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {both<SERVICE_NAME>, both<METHOD_NAME>};
    return kind;
}();

constexpr AttachmentKindTable SERVER = [] {
    AttachmentKindTable kind;
    kind.id = 86;
    kind.name = "ThriftServerAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 45;
    kind.rows = SERVER_ROWS;
    kind.writeOrder = SERVER_WRITE_ORDER;
    kind.log = {CLIENT_LOG, 2};
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {both<SERVICE_NAME>, both<METHOD_NAME>};
    return kind;
}();

}  // namespace

const AttachmentKind& ThriftAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& ThriftAttachment::serverKind() { return kindOf<SERVER>(); }

}  // namespace correlation
