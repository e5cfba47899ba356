#include "correlation/attachments/RmiAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position), the
// first column of its row in both kinds: the lists below find a name's row
// at compile time.
enum Field : ATTACHMENT_FIELD_ID {
    WIRE_PROTOCOL_TYPE = 1,
    DETAILS = 2,
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto CLIENT_ROWS = fieldRows<Field>({
    {WIRE_PROTOCOL_TYPE, "RMI_CLIENT_WIRE_PROTOCOL_TYPE_ID", FieldKind::INT32, 1, 0, -1, -1, nullptr, -1},
    {DETAILS, "RMI_CLIENT_DETAILS_ID", FieldKind::INT32, 2, 0, -1, -1, nullptr, -1},
});

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto SERVER_ROWS = fieldRows<Field>({
    {WIRE_PROTOCOL_TYPE, "RMI_SERVER_WIRE_PROTOCOL_TYPE_ID", FieldKind::INT32, 1, 0, -1, -1, nullptr, -1},
    {DETAILS, "RMI_SERVER_DETAILS_ID", FieldKind::INT32, 2, 0, -1, -1, nullptr, -1},
});

// The row of a named field, found at compile time, the same in both kinds'
// rows: a name whose id does not stand once in each at the same row does not
// compile.
template <Field id>
constexpr int16_t row = rowOfSharedField(CLIENT_ROWS, SERVER_ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<WIRE_PROTOCOL_TYPE>, row<DETAILS>};

constexpr AttachmentLogItem LOG[] = {
    {row<WIRE_PROTOCOL_TYPE>, "wireProtocolType=", false},
    {row<DETAILS>, ",details=", false},
};

constexpr AttachmentKindTable CLIENT = [] {
    AttachmentKindTable kind;
    kind.id = 83;
    kind.name = "RmiClientAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 41;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

// The engine's RMI analyzer groups paths by the server's key.
constexpr AttachmentKindTable SERVER = [] {
    AttachmentKindTable kind;
    kind.id = 84;
    kind.name = "RmiServerAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 42;
    kind.rows = SERVER_ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {row<WIRE_PROTOCOL_TYPE>, row<DETAILS>};
    return kind;
}();

}  // namespace

const AttachmentKind& RmiAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& RmiAttachment::serverKind() { return kindOf<SERVER>(); }

}  // namespace correlation
