#include "correlation/attachments/MessagingAttachment.h"

namespace correlation {

namespace {

// The rows both kinds share, in this order, then the client's and the server's own.
enum Row : int16_t {
    DESTINATION,
    TYPE,
    SIZE,
    QUEUE_VENDOR,
    CONTENT,
    DESTINATION_TYPE,
    HOSTNAME,
    PORT,
    TOPOLOGY,
    WILL_HAVE_DESTINATION_TYPE,
    WILL_HAVE_IP_CONTAINER,
    WILL_HAVE_TOPOLOGY,
    IS_TEMPORARY_QUEUE,
    WILL_HAVE_TEMPORARY_QUEUE,
    WILL_HAVE_QUEUE_VENDOR_NAME,
    WILL_HAVE_MQ_QUEUE_MANAGER_NAME,
    MQ_QUEUE_MANAGER_NAME,
    VENDOR_MESSAGE_ID,
    VENDOR_MESSAGE_ID_BYTES,
    VENDOR_CORRELATION_ID,
    VENDOR_CORRELATION_ID_BYTES,
    SHARED_ROWS,
    TRANSMISSION_TYPE = SHARED_ROWS,
    MESSAGE_RECEIVED,
};

const int16_t STEP_FEATURE_FLAGS = CUSTOM_STEP;

// One list of the fields with the wire field of each kind (0: not written).
// Numbers with an unset value of -1 go out only when set; the will-have flags
// and the port stay after a write.
#define MESSAGING_ROWS(ROW)                                                              \
    ROW(0, "MESSAGING_NODE_DESTINATION", STRING, 1, 1, 0, 0)                             \
    ROW(1, "MESSAGING_NODE_TYPE", INT32, 2, 2, 0, -1)                                    \
    ROW(2, "MESSAGING_NODE_SIZE", INT64, 3, 4, 0, -1)                                    \
    ROW(4, "MESSAGING_NODE_QUEUE_VENDOR", STRING, 5, 6, 0, 0)                            \
    ROW(5, "MESSAGING_NODE_MESSAGE_CONTENT", STRING, 4, 5, 0, 0)                         \
    ROW(6, "MESSAGING_NODE_DESTINATION_TYPE", STRING, 6, 7, 0, 0)                        \
    ROW(7, "MESSAGING_NODE_HOSTNAME", HOSTNAME, 0, 0, 0, 0)                              \
    ROW(8, "MESSAGING_NODE_PORT", PORT, 0, 0, FIELD_KEEP, 0)                             \
    ROW(9, "MESSAGING_NODE_TOPOLOGY", INT32, 8, 9, 0, -1)                                \
    ROW(10, "MESSAGING_NODE_WILL_HAVE_DESTINATION_TYPE", BOOL, 0, 0, FIELD_KEEP, 0)      \
    ROW(11, "MESSAGING_NODE_WILL_HAVE_IPCONTAINER", ANNOUNCEMENT, 0, 0, 0, 0)            \
    ROW(12, "MESSAGING_NODE_WILL_HAVE_TOPOLOGY", BOOL, 0, 0, FIELD_KEEP, 0)              \
    ROW(13, "MESSAGING_NODE_IS_TEMPORARY_QUEUE", BOOL, 9, 10, FIELD_ALWAYS, 0)           \
    ROW(14, "MESSAGING_NODE_WILL_HAVE_TEMPORARY_QUEUE", BOOL, 0, 0, FIELD_KEEP, 0)       \
    ROW(15, "MESSAGING_NODE_WILL_HAVE_QUEUE_VENDOR_NAME", BOOL, 0, 0, FIELD_KEEP, 0)     \
    ROW(16, "MESSAGING_NODE_WILL_HAVE_MQ_QUEUE_MANAGER_NAME", BOOL, 0, 0, FIELD_KEEP, 0) \
    ROW(17, "MESSAGING_NODE_MQ_QUEUE_MANAGER_NAME", STRING, 10, 11, 0, 0)                \
    ROW(20, "MESSAGING_NODE_VENDOR_MESSAGE_ID", STRING, 12, 14, 0, 0)                    \
    ROW(21, "MESSAGING_NODE_VENDOR_MESSAGE_ID_BYTES", BYTES, 14, 16, 0, 0)               \
    ROW(22, "MESSAGING_NODE_VENDOR_CORRELATION_ID", STRING, 13, 15, 0, 0)                \
    ROW(23, "MESSAGING_NODE_VENDOR_CORRELATION_ID_BYTES", BYTES, 15, 17, 0, 0)

#define CLIENT_ROW(id, name, kind, client, server, flags, unset) \
    {id, name, FieldKind::kind, client, flags, -1, -1, nullptr, unset},
#define SERVER_ROW(id, name, kind, client, server, flags, unset) \
    {id, name, FieldKind::kind, server, flags, -1, -1, nullptr, unset},

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow CLIENT_ROWS[] = {
    MESSAGING_ROWS(CLIENT_ROW)
    // Named, but the client takes no received flag.
    {19, "MESSAGING_NODE_MESSAGE_RECEIVED", FieldKind::BOOL, 0, FIELD_REFUSED, -1, -1, nullptr, 0},
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow SERVER_ROWS[] = {
    MESSAGING_ROWS(SERVER_ROW){3, "MESSAGING_NODE_TRANSMISSION_TYPE", FieldKind::INT32, 3, FIELD_ALWAYS, -1, -1,
                               nullptr, 1},
    {19, "MESSAGING_NODE_MESSAGE_RECEIVED", FieldKind::BOOL, 13, FIELD_ALWAYS, -1, -1, nullptr, 0},
};

#undef CLIENT_ROW
#undef SERVER_ROW
#undef MESSAGING_ROWS

static_assert(sizeof(CLIENT_ROWS) / sizeof(CLIENT_ROWS[0]) == SHARED_ROWS + 1, "the client's rows");
static_assert(sizeof(SERVER_ROWS) / sizeof(SERVER_ROWS[0]) == MESSAGE_RECEIVED + 1, "the server's rows");

const int16_t CLIENT_WRITE_ORDER[] = {
    DESTINATION,
    DESTINATION_TYPE,
    STEP_FEATURE_FLAGS,
    TYPE,
    SIZE,
    CONTENT,
    QUEUE_VENDOR,
    VENDOR_MESSAGE_ID,
    VENDOR_MESSAGE_ID_BYTES,
    VENDOR_CORRELATION_ID,
    VENDOR_CORRELATION_ID_BYTES,
    STEP_IP_CONTAINER,
    TOPOLOGY,
    IS_TEMPORARY_QUEUE,
    MQ_QUEUE_MANAGER_NAME,
};

const int16_t SERVER_WRITE_ORDER[] = {
    DESTINATION,
    DESTINATION_TYPE,
    STEP_FEATURE_FLAGS,
    TRANSMISSION_TYPE,
    TYPE,
    SIZE,
    CONTENT,
    QUEUE_VENDOR,
    VENDOR_MESSAGE_ID,
    VENDOR_MESSAGE_ID_BYTES,
    VENDOR_CORRELATION_ID,
    VENDOR_CORRELATION_ID_BYTES,
    STEP_IP_CONTAINER,
    TOPOLOGY,
    IS_TEMPORARY_QUEUE,
    MQ_QUEUE_MANAGER_NAME,
    MESSAGE_RECEIVED,
};

const AttachmentLogItem LOG[] = {
    {DESTINATION, "destname=", false}, {HOSTNAME, ",hostname=", false},        {PORT, ",portno=", false},
    {TOPOLOGY, ",topology=", false},   {QUEUE_VENDOR, ",queuevendor=", false},
};

// Both kinds: the IP container is field 7 (client) or 8 (server); the sampling
// key is the words of the destination, the host name and the port.
constexpr AttachmentKindTable CLIENT =
    kindTable(30, "MessagingClientAttachment", true, false, 7, 35, CLIENT_ROWS, CLIENT_WRITE_ORDER, 7, LOG, nullptr,
              SamplingKeyRule::WORDS, {DESTINATION, HOSTNAME, PORT, -1});

constexpr AttachmentKindTable SERVER =
    kindTable(36, "MessagingServerAttachment", true, false, 7, 36, SERVER_ROWS, SERVER_WRITE_ORDER, 8, LOG, nullptr,
              SamplingKeyRule::WORDS, {DESTINATION, HOSTNAME, PORT, -1});

}  // namespace

const AttachmentKind& MessagingAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& MessagingAttachment::serverKind() { return kindOf<SERVER>(); }

void MessagingAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    if (step != STEP_FEATURE_FLAGS) return;
    // Six flags, all in every message; the second (an IP container will come) is always true.
    static const Row FLAGS[] = {WILL_HAVE_DESTINATION_TYPE,  WILL_HAVE_IP_CONTAINER,
                                WILL_HAVE_TOPOLOGY,          WILL_HAVE_TEMPORARY_QUEUE,
                                WILL_HAVE_QUEUE_VENDOR_NAME, WILL_HAVE_MQ_QUEUE_MANAGER_NAME};
    const AttachmentFieldRow* rows = getKind().table().rows;
    AttachmentMessageEncoder flags = message.start(99);
    for (int32_t i = 0; i < 6; ++i) {
        const bool set = FLAGS[i] == WILL_HAVE_IP_CONTAINER || slotOf(rows[FLAGS[i]].id).number != 0;
        flags.putInt32(i + 1, set ? 1 : 0);
    }
    flags.finish();
}

}  // namespace correlation
