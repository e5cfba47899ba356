#include "correlation/attachments/MessagingAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row in a kind's rows
// at compile time. The transmission type is the server's only.
enum Field : ATTACHMENT_FIELD_ID {
    DESTINATION = 0,
    TYPE = 1,
    SIZE = 2,
    TRANSMISSION_TYPE = 3,
    QUEUE_VENDOR = 4,
    CONTENT = 5,
    DESTINATION_TYPE = 6,
    HOSTNAME = 7,
    PORT = 8,
    TOPOLOGY = 9,
    WILL_HAVE_DESTINATION_TYPE = 10,
    WILL_HAVE_IP_CONTAINER = 11,
    WILL_HAVE_TOPOLOGY = 12,
    IS_TEMPORARY_QUEUE = 13,
    WILL_HAVE_TEMPORARY_QUEUE = 14,
    WILL_HAVE_QUEUE_VENDOR_NAME = 15,
    WILL_HAVE_MQ_QUEUE_MANAGER_NAME = 16,
    MQ_QUEUE_MANAGER_NAME = 17,
    MESSAGE_RECEIVED = 19,
    VENDOR_MESSAGE_ID = 20,
    VENDOR_MESSAGE_ID_BYTES = 21,
    VENDOR_CORRELATION_ID = 22,
    VENDOR_CORRELATION_ID_BYTES = 23,
};

const int16_t STEP_FEATURE_FLAGS = CUSTOM_STEP;

// One list of the fields with the wire field of each kind (0: not written).
// Numbers with an unset value of -1 go out only when set; the will-have flags
// and the port stay after a write.
#define MESSAGING_ROWS(ROW)                                                                                           \
    ROW(DESTINATION, "MESSAGING_NODE_DESTINATION", STRING, 1, 1, 0, 0)                                                \
    ROW(TYPE, "MESSAGING_NODE_TYPE", INT32, 2, 2, 0, -1)                                                              \
    ROW(SIZE, "MESSAGING_NODE_SIZE", INT64, 3, 4, 0, -1)                                                              \
    ROW(QUEUE_VENDOR, "MESSAGING_NODE_QUEUE_VENDOR", STRING, 5, 6, 0, 0)                                              \
    ROW(CONTENT, "MESSAGING_NODE_MESSAGE_CONTENT", STRING, 4, 5, 0, 0)                                                \
    ROW(DESTINATION_TYPE, "MESSAGING_NODE_DESTINATION_TYPE", STRING, 6, 7, 0, 0)                                      \
    ROW(HOSTNAME, "MESSAGING_NODE_HOSTNAME", HOSTNAME, 0, 0, 0, 0)                                                    \
    ROW(PORT, "MESSAGING_NODE_PORT", PORT, 0, 0, FIELD_KEEP, 0)                                                       \
    ROW(TOPOLOGY, "MESSAGING_NODE_TOPOLOGY", INT32, 8, 9, 0, -1)                                                      \
    ROW(WILL_HAVE_DESTINATION_TYPE, "MESSAGING_NODE_WILL_HAVE_DESTINATION_TYPE", BOOL, 0, 0, FIELD_KEEP, 0)           \
    ROW(WILL_HAVE_IP_CONTAINER, "MESSAGING_NODE_WILL_HAVE_IPCONTAINER", ANNOUNCEMENT, 0, 0, 0, 0)                     \
    ROW(WILL_HAVE_TOPOLOGY, "MESSAGING_NODE_WILL_HAVE_TOPOLOGY", BOOL, 0, 0, FIELD_KEEP, 0)                           \
    ROW(IS_TEMPORARY_QUEUE, "MESSAGING_NODE_IS_TEMPORARY_QUEUE", BOOL, 9, 10, FIELD_ALWAYS, 0)                        \
    ROW(WILL_HAVE_TEMPORARY_QUEUE, "MESSAGING_NODE_WILL_HAVE_TEMPORARY_QUEUE", BOOL, 0, 0, FIELD_KEEP, 0)             \
    ROW(WILL_HAVE_QUEUE_VENDOR_NAME, "MESSAGING_NODE_WILL_HAVE_QUEUE_VENDOR_NAME", BOOL, 0, 0, FIELD_KEEP, 0)         \
    ROW(WILL_HAVE_MQ_QUEUE_MANAGER_NAME, "MESSAGING_NODE_WILL_HAVE_MQ_QUEUE_MANAGER_NAME", BOOL, 0, 0, FIELD_KEEP, 0) \
    ROW(MQ_QUEUE_MANAGER_NAME, "MESSAGING_NODE_MQ_QUEUE_MANAGER_NAME", STRING, 10, 11, 0, 0)                          \
    ROW(VENDOR_MESSAGE_ID, "MESSAGING_NODE_VENDOR_MESSAGE_ID", STRING, 12, 14, 0, 0)                                  \
    ROW(VENDOR_MESSAGE_ID_BYTES, "MESSAGING_NODE_VENDOR_MESSAGE_ID_BYTES", BYTES, 14, 16, 0, 0)                       \
    ROW(VENDOR_CORRELATION_ID, "MESSAGING_NODE_VENDOR_CORRELATION_ID", STRING, 13, 15, 0, 0)                          \
    ROW(VENDOR_CORRELATION_ID_BYTES, "MESSAGING_NODE_VENDOR_CORRELATION_ID_BYTES", BYTES, 15, 17, 0, 0)

#define CLIENT_ROW(id, name, kind, client, server, flags, unset) \
    {id, name, FieldKind::kind, client, flags, -1, -1, nullptr, unset},
#define SERVER_ROW(id, name, kind, client, server, flags, unset) \
    {id, name, FieldKind::kind, server, flags, -1, -1, nullptr, unset},

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto CLIENT_ROWS = fieldRows<Field>({
    MESSAGING_ROWS(CLIENT_ROW)
    // Named, but the client takes no received flag.
    {MESSAGE_RECEIVED, "MESSAGING_NODE_MESSAGE_RECEIVED", FieldKind::BOOL, 0, FIELD_REFUSED, -1, -1, nullptr, 0},
});

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto SERVER_ROWS = fieldRows<Field>({
    MESSAGING_ROWS(SERVER_ROW){TRANSMISSION_TYPE, "MESSAGING_NODE_TRANSMISSION_TYPE", FieldKind::INT32, 3, FIELD_ALWAYS,
                               -1, -1, nullptr, 1},
    {MESSAGE_RECEIVED, "MESSAGING_NODE_MESSAGE_RECEIVED", FieldKind::BOOL, 13, FIELD_ALWAYS, -1, -1, nullptr, 0},
});

#undef CLIENT_ROW
#undef SERVER_ROW
#undef MESSAGING_ROWS

// The row of a named field in the client's, the server's or (for the lists
// both share) both kinds' rows, found at compile time: a name whose id does
// not stand there exactly once (at the same row in both) does not compile.
template <Field id>
constexpr int16_t client = rowOfField(CLIENT_ROWS, id);
template <Field id>
constexpr int16_t server = rowOfField(SERVER_ROWS, id);
template <Field id>
constexpr int16_t both = rowOfSharedField(CLIENT_ROWS, SERVER_ROWS, id);
// A named field's id for the feature flags, checked like both<...>.
template <Field id>
constexpr ATTACHMENT_FIELD_ID idOf = CLIENT_ROWS[both<id>].id;

constexpr int16_t CLIENT_WRITE_ORDER[] = {
    client<DESTINATION>,
    client<DESTINATION_TYPE>,
    STEP_FEATURE_FLAGS,
    client<TYPE>,
    client<SIZE>,
    client<CONTENT>,
    client<QUEUE_VENDOR>,
    client<VENDOR_MESSAGE_ID>,
    client<VENDOR_MESSAGE_ID_BYTES>,
    client<VENDOR_CORRELATION_ID>,
    client<VENDOR_CORRELATION_ID_BYTES>,
    STEP_IP_CONTAINER,
    client<TOPOLOGY>,
    client<IS_TEMPORARY_QUEUE>,
    client<MQ_QUEUE_MANAGER_NAME>,
};

constexpr int16_t SERVER_WRITE_ORDER[] = {
    server<DESTINATION>,
    server<DESTINATION_TYPE>,
    STEP_FEATURE_FLAGS,
    server<TRANSMISSION_TYPE>,
    server<TYPE>,
    server<SIZE>,
    server<CONTENT>,
    server<QUEUE_VENDOR>,
    server<VENDOR_MESSAGE_ID>,
    server<VENDOR_MESSAGE_ID_BYTES>,
    server<VENDOR_CORRELATION_ID>,
    server<VENDOR_CORRELATION_ID_BYTES>,
    STEP_IP_CONTAINER,
    server<TOPOLOGY>,
    server<IS_TEMPORARY_QUEUE>,
    server<MQ_QUEUE_MANAGER_NAME>,
    server<MESSAGE_RECEIVED>,
};

constexpr AttachmentLogItem LOG[] = {
    {both<DESTINATION>, "destname=", false},
    {both<HOSTNAME>, ",hostname=", false},
    {both<PORT>, ",portno=", false},
    {both<TOPOLOGY>, ",topology=", false},
    {both<QUEUE_VENDOR>, ",queuevendor=", false},
};

// Both kinds: the IP container is field 7 (client) or 8 (server); the sampling
// key is the words of the destination, the host name and the port.
constexpr AttachmentKindTable CLIENT = [] {
    AttachmentKindTable kind;
    kind.id = 30;
    kind.name = "MessagingClientAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = HOSTNAME;
    kind.nodeMessageField = 35;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = CLIENT_WRITE_ORDER;
    kind.ipContainerField = 7;
    kind.log = LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {both<DESTINATION>, both<HOSTNAME>, both<PORT>};
    return kind;
}();

constexpr AttachmentKindTable SERVER = [] {
    AttachmentKindTable kind;
    kind.id = 36;
    kind.name = "MessagingServerAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = HOSTNAME;
    kind.nodeMessageField = 36;
    kind.rows = SERVER_ROWS;
    kind.writeOrder = SERVER_WRITE_ORDER;
    kind.ipContainerField = 8;
    kind.log = LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {both<DESTINATION>, both<HOSTNAME>, both<PORT>};
    return kind;
}();

}  // namespace

const AttachmentKind& MessagingAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& MessagingAttachment::serverKind() { return kindOf<SERVER>(); }

void MessagingAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    if (step != STEP_FEATURE_FLAGS) return;
    // Six flags, all in every message; the second (an IP container will come) is always true.
    static constexpr ATTACHMENT_FIELD_ID FLAGS[] = {
        idOf<WILL_HAVE_DESTINATION_TYPE>, idOf<WILL_HAVE_IP_CONTAINER>,      idOf<WILL_HAVE_TOPOLOGY>,
        idOf<WILL_HAVE_TEMPORARY_QUEUE>,  idOf<WILL_HAVE_QUEUE_VENDOR_NAME>, idOf<WILL_HAVE_MQ_QUEUE_MANAGER_NAME>};
    AttachmentMessageEncoder flags = message.start(99);
    for (int32_t i = 0; i < 6; ++i) {
        const bool set = FLAGS[i] == WILL_HAVE_IP_CONTAINER || slotOf(FLAGS[i]).number != 0;
        flags.putInt32(i + 1, set ? 1 : 0);
    }
    flags.finish();
}

}  // namespace correlation
