#include "correlation/attachments/RemoteCallAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row at compile time.
enum Field : ATTACHMENT_FIELD_ID {
    PROTOCOL_TYPE = 0,
    PROTOCOL_NAME = 1,
    SERVICE_METHOD = 3,
    SERVICE_NAME = 4,
    SERVICE_ENDPOINT = 5,
    HOSTNAME = 6,
    PORT = 7,
    CHANNEL_TYPE = 8,
    CHANNEL_ENDPOINT = 9,
};

// One list of the fields with each kind's wire field and flags (wire field 0:
// not written). Negative numbers are left out; id 2 is no field.
#define REMOTE_CALL_ROWS(ROW)                                                                                   \
    ROW(PROTOCOL_TYPE, "REMOTE_CALL_PROTOCOL_TYPE_ID", INT32, 1, FIELD_NOT_NEGATIVE, 1, FIELD_NOT_NEGATIVE, -1) \
    ROW(PROTOCOL_NAME, "REMOTE_CALL_PROTOCOL_NAME_ID", STRING, 2, 0, 2, 0, 0)                                   \
    ROW(SERVICE_METHOD, "REMOTE_CALL_SERVICE_METHOD_ID", STRING, 4, 0, 4, 0, 0)                                 \
    ROW(SERVICE_NAME, "REMOTE_CALL_SERVICE_NAME_ID", STRING, 5, 0, 5, 0, 0)                                     \
    ROW(SERVICE_ENDPOINT, "REMOTE_CALL_SERVICE_ENDPOINT_ID", STRING, 6, 0, 6, 0, 0)                             \
    ROW(HOSTNAME, "REMOTE_CALL_HOSTNAME_ID", HOSTNAME, 0, 0, 0, FIELD_REFUSED, 0)                               \
    ROW(PORT, "REMOTE_CALL_PORTNO_ID", PORT, 0, FIELD_KEEP, 0, FIELD_KEEP | FIELD_REFUSED, 0)                   \
    ROW(CHANNEL_TYPE, "REMOTE_CALL_CHANNEL_TYPE_ID", INT32, 8, FIELD_NOT_NEGATIVE, 0, 0, -1)                    \
    ROW(CHANNEL_ENDPOINT, "REMOTE_CALL_CHANNEL_ENDPOINT_ID", STRING, 9, 0, 0, 0, 0)

#define CLIENT_ROW(id, name, kind, clientWire, clientFlags, serverWire, serverFlags, unset) \
    {id, name, FieldKind::kind, clientWire, clientFlags, -1, -1, nullptr, unset},
#define SERVER_ROW(id, name, kind, clientWire, clientFlags, serverWire, serverFlags, unset) \
    {id, name, FieldKind::kind, serverWire, serverFlags, -1, -1, nullptr, unset},

constexpr auto CLIENT_ROWS = fieldRows<Field>({REMOTE_CALL_ROWS(CLIENT_ROW)});
constexpr auto SERVER_ROWS = fieldRows<Field>({REMOTE_CALL_ROWS(SERVER_ROW)});

#undef CLIENT_ROW
#undef SERVER_ROW
#undef REMOTE_CALL_ROWS

// The row of a named field, found at compile time, the same in both kinds'
// rows: a name whose id does not stand once in each at the same row does not
// compile.
template <Field id>
constexpr int16_t row = rowOfSharedField(CLIENT_ROWS, SERVER_ROWS, id);

// The server writes neither the IP container nor the channel.
constexpr int16_t CLIENT_WRITE_ORDER[] = {row<PROTOCOL_TYPE>, row<PROTOCOL_NAME>,    row<SERVICE_METHOD>,
                                          row<SERVICE_NAME>,  row<SERVICE_ENDPOINT>, STEP_IP_CONTAINER,
                                          row<CHANNEL_TYPE>,  row<CHANNEL_ENDPOINT>};
constexpr int16_t SERVER_WRITE_ORDER[] = {row<PROTOCOL_TYPE>, row<PROTOCOL_NAME>, row<SERVICE_METHOD>,
                                          row<SERVICE_NAME>, row<SERVICE_ENDPOINT>};

constexpr AttachmentLogItem LOG[] = {
    {row<PROTOCOL_TYPE>, "protocolType=", false},
    {row<PROTOCOL_NAME>, ",protocolName=", false},
    {row<SERVICE_METHOD>, ",serviceMethod=", false},
    {row<SERVICE_NAME>, ",serviceName=", false},
    {row<SERVICE_ENDPOINT>, ",serviceEndPoint=", false},
    {row<HOSTNAME>, ",hostname=", false},
    {row<PORT>, ",portno=", false},
    {row<CHANNEL_TYPE>, ",channelTypeId=", false},
    {row<CHANNEL_ENDPOINT>, ",channelEndpoint=", false},
};

// Both kinds key their sampling by the service method, the host name and the service name.
constexpr AttachmentKindTable CLIENT = [] {
    AttachmentKindTable kind;
    kind.id = 92;
    kind.name = "RemoteCallClientAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = HOSTNAME;
    kind.nodeMessageField = 58;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = CLIENT_WRITE_ORDER;
    kind.ipContainerField = 7;
    kind.log = LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {row<SERVICE_METHOD>, row<HOSTNAME>, row<SERVICE_NAME>};
    return kind;
}();

constexpr AttachmentKindTable SERVER = [] {
    AttachmentKindTable kind;
    kind.id = 93;
    kind.name = "RemoteCallServerAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 59;
    kind.rows = SERVER_ROWS;
    kind.writeOrder = SERVER_WRITE_ORDER;
    kind.log = LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {row<SERVICE_METHOD>, row<HOSTNAME>, row<SERVICE_NAME>};
    return kind;
}();

}  // namespace

const AttachmentKind& RemoteCallAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& RemoteCallAttachment::serverKind() { return kindOf<SERVER>(); }

}  // namespace correlation
