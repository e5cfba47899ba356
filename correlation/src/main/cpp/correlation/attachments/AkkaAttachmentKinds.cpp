// The tables of the two Akka kinds: the same fields and wire fields, but the
// incoming kind keeps the host name as a plain string and takes no port.
#include "correlation/attachments/AkkaIncomingAttachment.h"
#include "correlation/attachments/AkkaOutgoingAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row in each kind's
// rows at compile time.
enum Field : ATTACHMENT_FIELD_ID {
    ACTOR_SYSTEM = 0,
    ACTOR_PATH = 1,
    MESSAGE_TYPE = 2,
    HOSTNAME = 3,
    PORT = 4,
    MESSAGE_SIZE = 5,
};

#define AKKA_SHARED_ROWS                                                                       \
    {ACTOR_SYSTEM, "AKKA_ACTOR_SYSTEM_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},       \
        {ACTOR_PATH, "AKKA_ACTOR_PATH_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},       \
        {MESSAGE_TYPE, "AKKA_MESSAGE_TYPE_ID", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0}, { \
        MESSAGE_SIZE, "AKKA_MESSAGE_SIZE_ID", FieldKind::INT64, 6, 0, -1, -1, nullptr, -1      \
    }

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto INCOMING_ROWS = fieldRows<Field>({
    AKKA_SHARED_ROWS,
    {HOSTNAME, "AKKA_HOSTNAME_ID", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
});

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto OUTGOING_ROWS = fieldRows<Field>({
    AKKA_SHARED_ROWS,
    {HOSTNAME, "AKKA_HOSTNAME_ID", FieldKind::HOSTNAME, 4, 0, -1, -1, nullptr, 0},
    {PORT, "AKKA_PORTNO_ID", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
});

#undef AKKA_SHARED_ROWS

// The row of a named field in each kind's rows, found at compile time: a name
// whose id does not stand there exactly once does not compile.
template <Field id>
constexpr int16_t incoming = rowOfField(INCOMING_ROWS, id);
template <Field id>
constexpr int16_t outgoing = rowOfField(OUTGOING_ROWS, id);

// Fields 1, 2, 3, 4, 6, then the outgoing kind's IP container (5).
constexpr int16_t INCOMING_WRITE_ORDER[] = {incoming<ACTOR_SYSTEM>, incoming<ACTOR_PATH>, incoming<MESSAGE_TYPE>,
                                            incoming<HOSTNAME>, incoming<MESSAGE_SIZE>};
constexpr int16_t OUTGOING_WRITE_ORDER[] = {outgoing<ACTOR_SYSTEM>, outgoing<ACTOR_PATH>,   outgoing<MESSAGE_TYPE>,
                                            outgoing<HOSTNAME>,     outgoing<MESSAGE_SIZE>, STEP_IP_CONTAINER};

constexpr AttachmentLogItem INCOMING_LOG[] = {
    {incoming<ACTOR_SYSTEM>, "actorSystem=", false},  {incoming<ACTOR_PATH>, ",actorPath=", false},
    {incoming<MESSAGE_TYPE>, ",messageType=", false}, {incoming<HOSTNAME>, ",hostname=", false},
    {incoming<MESSAGE_SIZE>, ",messageSize=", false},
};

constexpr AttachmentLogItem OUTGOING_LOG[] = {
    {outgoing<ACTOR_SYSTEM>, "actorSystem=", false},
    {outgoing<ACTOR_PATH>, ",actorPath=", false},
    {outgoing<MESSAGE_TYPE>, ",messageType=", false},
    {outgoing<HOSTNAME>, ",hostname=", false},
    {outgoing<PORT>, ",portno=", false},
    {outgoing<MESSAGE_SIZE>, ",messageSize=", false},
};

constexpr AttachmentKindTable INCOMING = [] {
    AttachmentKindTable kind;
    kind.id = 101;
    kind.name = "AkkaIncomingAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 68;
    kind.rows = INCOMING_ROWS;
    kind.writeOrder = INCOMING_WRITE_ORDER;
    kind.log = INCOMING_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {incoming<ACTOR_SYSTEM>, incoming<ACTOR_PATH>, incoming<HOSTNAME>};
    return kind;
}();

constexpr AttachmentKindTable OUTGOING = [] {
    AttachmentKindTable kind;
    kind.id = 100;
    kind.name = "AkkaOutgoingAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = HOSTNAME;
    kind.nodeMessageField = 67;
    kind.rows = OUTGOING_ROWS;
    kind.writeOrder = OUTGOING_WRITE_ORDER;
    kind.ipContainerField = 5;
    kind.log = OUTGOING_LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& AkkaIncomingAttachment::kind() { return kindOf<INCOMING>(); }

const AttachmentKind& AkkaOutgoingAttachment::kind() { return kindOf<OUTGOING>(); }

}  // namespace correlation
