#include "correlation/attachments/RemoteCallAttachment.h"

namespace correlation {

namespace {

enum Row : int16_t {
    PROTOCOL_TYPE,
    PROTOCOL_NAME,
    SERVICE_METHOD,
    SERVICE_NAME,
    SERVICE_ENDPOINT,
    HOSTNAME,
    PORT,
    CHANNEL_TYPE,
    CHANNEL_ENDPOINT,
};

// One list of the fields with each kind's wire field and flags (wire field 0:
// not written). Negative numbers are left out; id 2 is no field.
#define REMOTE_CALL_ROWS(ROW)                                                                       \
    ROW(0, "REMOTE_CALL_PROTOCOL_TYPE_ID", INT32, 1, FIELD_NOT_NEGATIVE, 1, FIELD_NOT_NEGATIVE, -1) \
    ROW(1, "REMOTE_CALL_PROTOCOL_NAME_ID", STRING, 2, 0, 2, 0, 0)                                   \
    ROW(3, "REMOTE_CALL_SERVICE_METHOD_ID", STRING, 4, 0, 4, 0, 0)                                  \
    ROW(4, "REMOTE_CALL_SERVICE_NAME_ID", STRING, 5, 0, 5, 0, 0)                                    \
    ROW(5, "REMOTE_CALL_SERVICE_ENDPOINT_ID", STRING, 6, 0, 6, 0, 0)                                \
    ROW(6, "REMOTE_CALL_HOSTNAME_ID", HOSTNAME, 0, 0, 0, FIELD_REFUSED, 0)                          \
    ROW(7, "REMOTE_CALL_PORTNO_ID", PORT, 0, FIELD_KEEP, 0, FIELD_KEEP | FIELD_REFUSED, 0)          \
    ROW(8, "REMOTE_CALL_CHANNEL_TYPE_ID", INT32, 8, FIELD_NOT_NEGATIVE, 0, 0, -1)                   \
    ROW(9, "REMOTE_CALL_CHANNEL_ENDPOINT_ID", STRING, 9, 0, 0, 0, 0)

#define CLIENT_ROW(id, name, kind, clientWire, clientFlags, serverWire, serverFlags, unset) \
    {id, name, FieldKind::kind, clientWire, clientFlags, -1, -1, nullptr, unset},
#define SERVER_ROW(id, name, kind, clientWire, clientFlags, serverWire, serverFlags, unset) \
    {id, name, FieldKind::kind, serverWire, serverFlags, -1, -1, nullptr, unset},

const AttachmentFieldRow CLIENT_ROWS[] = {REMOTE_CALL_ROWS(CLIENT_ROW)};
const AttachmentFieldRow SERVER_ROWS[] = {REMOTE_CALL_ROWS(SERVER_ROW)};

#undef CLIENT_ROW
#undef SERVER_ROW
#undef REMOTE_CALL_ROWS

// The server writes neither the IP container nor the channel.
const int16_t CLIENT_WRITE_ORDER[] = {PROTOCOL_TYPE,    PROTOCOL_NAME,     SERVICE_METHOD, SERVICE_NAME,
                                      SERVICE_ENDPOINT, STEP_IP_CONTAINER, CHANNEL_TYPE,   CHANNEL_ENDPOINT};
const int16_t SERVER_WRITE_ORDER[] = {PROTOCOL_TYPE, PROTOCOL_NAME, SERVICE_METHOD, SERVICE_NAME, SERVICE_ENDPOINT};

const AttachmentLogItem LOG[] = {
    {PROTOCOL_TYPE, "protocolType=", false},
    {PROTOCOL_NAME, ",protocolName=", false},
    {SERVICE_METHOD, ",serviceMethod=", false},
    {SERVICE_NAME, ",serviceName=", false},
    {SERVICE_ENDPOINT, ",serviceEndPoint=", false},
    {HOSTNAME, ",hostname=", false},
    {PORT, ",portno=", false},
    {CHANNEL_TYPE, ",channelTypeId=", false},
    {CHANNEL_ENDPOINT, ",channelEndpoint=", false},
};

// Both kinds key their sampling by the service method, the host name and the service name.
constexpr AttachmentKindTable CLIENT =
    kindTable(92, "RemoteCallClientAttachment", true, false, 6, 58, CLIENT_ROWS, CLIENT_WRITE_ORDER, 7, LOG, nullptr,
              SamplingKeyRule::WORDS, {SERVICE_METHOD, HOSTNAME, SERVICE_NAME, -1});

constexpr AttachmentKindTable SERVER = kindTable(
    93, "RemoteCallServerAttachment", true, false, Attachment::NO_HOSTNAME_FIELD, 59, SERVER_ROWS, SERVER_WRITE_ORDER,
    0, LOG, nullptr, SamplingKeyRule::WORDS, {SERVICE_METHOD, HOSTNAME, SERVICE_NAME, -1});

}  // namespace

const AttachmentKind& RemoteCallAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& RemoteCallAttachment::serverKind() { return kindOf<SERVER>(); }

}  // namespace correlation
