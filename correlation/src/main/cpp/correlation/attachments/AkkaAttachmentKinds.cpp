// The tables of the two Akka kinds: the same fields and wire fields, but the
// incoming kind keeps the host name as a plain string and takes no port.
#include "correlation/attachments/AkkaIncomingAttachment.h"
#include "correlation/attachments/AkkaOutgoingAttachment.h"

namespace correlation {

namespace {

enum Row : int16_t { ACTOR_SYSTEM, ACTOR_PATH, MESSAGE_TYPE, MESSAGE_SIZE, HOSTNAME, PORT };

#define AKKA_SHARED_ROWS                                                            \
    {0, "AKKA_ACTOR_SYSTEM_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},       \
        {1, "AKKA_ACTOR_PATH_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},     \
        {2, "AKKA_MESSAGE_TYPE_ID", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0}, { \
        5, "AKKA_MESSAGE_SIZE_ID", FieldKind::INT64, 6, 0, -1, -1, nullptr, -1      \
    }

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow INCOMING_ROWS[] = {
    AKKA_SHARED_ROWS,
    {3, "AKKA_HOSTNAME_ID", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow OUTGOING_ROWS[] = {
    AKKA_SHARED_ROWS,
    {3, "AKKA_HOSTNAME_ID", FieldKind::HOSTNAME, 4, 0, -1, -1, nullptr, 0},
    {4, "AKKA_PORTNO_ID", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
};

#undef AKKA_SHARED_ROWS

// Fields 1, 2, 3, 4, 6, then the outgoing kind's IP container (5).
const int16_t INCOMING_WRITE_ORDER[] = {ACTOR_SYSTEM, ACTOR_PATH, MESSAGE_TYPE, HOSTNAME, MESSAGE_SIZE};
const int16_t OUTGOING_WRITE_ORDER[] = {ACTOR_SYSTEM, ACTOR_PATH,   MESSAGE_TYPE,
                                        HOSTNAME,     MESSAGE_SIZE, STEP_IP_CONTAINER};

const AttachmentLogItem INCOMING_LOG[] = {
    {ACTOR_SYSTEM, "actorSystem=", false},  {ACTOR_PATH, ",actorPath=", false},
    {MESSAGE_TYPE, ",messageType=", false}, {HOSTNAME, ",hostname=", false},
    {MESSAGE_SIZE, ",messageSize=", false},
};

const AttachmentLogItem OUTGOING_LOG[] = {
    {ACTOR_SYSTEM, "actorSystem=", false}, {ACTOR_PATH, ",actorPath=", false}, {MESSAGE_TYPE, ",messageType=", false},
    {HOSTNAME, ",hostname=", false},       {PORT, ",portno=", false},          {MESSAGE_SIZE, ",messageSize=", false},
};

constexpr AttachmentKindTable INCOMING = kindTable(
    101, "AkkaIncomingAttachment", true, false, Attachment::NO_HOSTNAME_FIELD, 68, INCOMING_ROWS, INCOMING_WRITE_ORDER,
    0, INCOMING_LOG, nullptr, SamplingKeyRule::WORDS, {ACTOR_SYSTEM, ACTOR_PATH, HOSTNAME, -1});

constexpr AttachmentKindTable OUTGOING =
    kindTable(100, "AkkaOutgoingAttachment", true, false, 3, 67, OUTGOING_ROWS, OUTGOING_WRITE_ORDER, 5, OUTGOING_LOG);

}  // namespace

const AttachmentKind& AkkaIncomingAttachment::kind() { return kindOf<INCOMING>(); }

const AttachmentKind& AkkaOutgoingAttachment::kind() { return kindOf<OUTGOING>(); }

}  // namespace correlation
