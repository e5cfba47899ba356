#include "correlation/attachments/RmiAttachment.h"

namespace correlation {

namespace {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow CLIENT_ROWS[] = {
    {1, "RMI_CLIENT_WIRE_PROTOCOL_TYPE_ID", FieldKind::INT32, 1, 0, -1, -1, nullptr, -1},
    {2, "RMI_CLIENT_DETAILS_ID", FieldKind::INT32, 2, 0, -1, -1, nullptr, -1},
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow SERVER_ROWS[] = {
    {1, "RMI_SERVER_WIRE_PROTOCOL_TYPE_ID", FieldKind::INT32, 1, 0, -1, -1, nullptr, -1},
    {2, "RMI_SERVER_DETAILS_ID", FieldKind::INT32, 2, 0, -1, -1, nullptr, -1},
};

const int16_t WRITE_ORDER[] = {0, 1};

const AttachmentLogItem LOG[] = {
    {0, "wireProtocolType=", false},
    {1, ",details=", false},
};

constexpr AttachmentKindTable CLIENT = [] {
    KindDescription kind;
    kind.id = 83;
    kind.name = "RmiClientAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 41;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind.table();
}();

// The engine's RMI analyzer groups paths by the server's key.
constexpr AttachmentKindTable SERVER = [] {
    KindDescription kind;
    kind.id = 84;
    kind.name = "RmiServerAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 42;
    kind.rows = SERVER_ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {0, 1};
    return kind.table();
}();

}  // namespace

const AttachmentKind& RmiAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& RmiAttachment::serverKind() { return kindOf<SERVER>(); }

}  // namespace correlation
