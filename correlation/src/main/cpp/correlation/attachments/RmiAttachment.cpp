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

constexpr AttachmentKindTable CLIENT = kindTable(83, "RmiClientAttachment", true, false, Attachment::NO_HOSTNAME_FIELD,
                                                 41, CLIENT_ROWS, WRITE_ORDER, 0, LOG);

// The engine's RMI analyzer groups paths by the server's key.
constexpr AttachmentKindTable SERVER =
    kindTable(84, "RmiServerAttachment", true, false, Attachment::NO_HOSTNAME_FIELD, 42, SERVER_ROWS, WRITE_ORDER, 0,
              LOG, nullptr, SamplingKeyRule::WORDS, {0, 1, -1, -1});

}  // namespace

const AttachmentKind& RmiAttachment::clientKind() { return kindOf<CLIENT>(); }

const AttachmentKind& RmiAttachment::serverKind() { return kindOf<SERVER>(); }

}  // namespace correlation
