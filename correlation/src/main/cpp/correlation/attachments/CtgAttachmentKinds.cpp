// The tables of the two CICS Transaction Gateway kinds.
#include "correlation/attachments/CtgRequestAttachment.h"
#include "correlation/attachments/CtgResponseAttachment.h"

namespace correlation {

namespace {

// The server-side flag goes out in every message (as a whole 64-bit test);
// numbers of -1 are not set.
const uint16_t SERVER_SIDE = FIELD_ALWAYS | FIELD_KEEP;

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow REQUEST_ROWS[] = {
    {0, "CTG_REQUEST_IS_SERVER_SIDE_ID", FieldKind::BOOL, 1, SERVER_SIDE, -1, -1, nullptr, 0},
    {1, "CTG_REQUEST_REQUEST_TYPE_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "CTG_REQUEST_FLOW_TYPE_ID", FieldKind::INT32, 3, 0, -1, -1, nullptr, -1},
    {3, "CTG_REQUEST_GATEWAY_URL_ID", FieldKind::HOSTNAME, 4, 0, -1, -1, nullptr, 0},
    {4, "CTG_REQUEST_CALL_TYPE_ID", FieldKind::INT32, 5, 0, -1, -1, nullptr, -1},
    {5, "CTG_REQUEST_COMMAREA_LENGTH_ID", FieldKind::INT32, 6, 0, -1, -1, nullptr, -1},
    {6, "CTG_REQUEST_EXTEND_MODE_ID", FieldKind::INT32, 7, 0, -1, -1, nullptr, -1},
    {7, "CTG_REQUEST_OBJECT_NAME_ID", FieldKind::STRING, 8, 0, -1, -1, nullptr, 0},
    {8, "CTG_REQUEST_PROGRAM_ID", FieldKind::STRING, 9, 0, -1, -1, nullptr, 0},
    {9, "CTG_REQUEST_SERVER_ID", FieldKind::STRING, 10, 0, -1, -1, nullptr, 0},
    {10, "CTG_REQUEST_TERM_ID_ID", FieldKind::STRING, 11, 0, -1, -1, nullptr, 0},
    {11, "CTG_REQUEST_TRANS_ID_ID", FieldKind::STRING, 12, 0, -1, -1, nullptr, 0},
    {12, "CTG_REQUEST_USER_ID_ID", FieldKind::STRING, 13, 0, -1, -1, nullptr, 0},
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow RESPONSE_ROWS[] = {
    {0, "CTG_RESPONSE_IS_SERVER_SIDE_ID", FieldKind::BOOL, 1, SERVER_SIDE, -1, -1, nullptr, 0},
    {1, "CTG_REQUEST_REQUEST_TYPE_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "CTG_RESPONSE_RC_ID", FieldKind::INT32, 3, 0, -1, -1, nullptr, -1},
};

// The flag, the numbers, the strings, then the request's IP container (14).
const int16_t REQUEST_WRITE_ORDER[] = {0, 2, 4, 5, 6, 1, 3, 7, 8, 9, 10, 11, 12, STEP_IP_CONTAINER};
const int16_t RESPONSE_WRITE_ORDER[] = {0, 2, 1};

const AttachmentLogItem REQUEST_LOG[] = {
    {0, "isServerSide=", false}, {1, ",requestType=", false},    {2, ",flowType=", false},   {3, ",gatewayUrl=", false},
    {4, ",callType=", false},    {5, ",commareaLength=", false}, {6, ",extendMode=", false}, {7, ",objectName=", false},
    {8, ",program=", false},     {9, ",server=", false},         {10, ",termId=", false},    {11, ",transId=", false},
    {12, ",userId=", false},
};

const AttachmentLogItem RESPONSE_LOG[] = {
    {0, "isServerSide=", false},
    {1, ",requestType=", false},
    {2, ",rc=", false},
};

constexpr AttachmentKindTable REQUEST = [] {
    KindDescription kind;
    kind.id = 88;
    kind.name = "CtgRequestAttachment";
    kind.hostnameFieldId = 3;
    kind.nodeMessageField = 49;
    kind.rows = REQUEST_ROWS;
    kind.writeOrder = REQUEST_WRITE_ORDER;
    kind.ipContainerField = 14;
    kind.log = REQUEST_LOG;
    return kind.table();
}();

constexpr AttachmentKindTable RESPONSE = [] {
    KindDescription kind;
    kind.id = 89;
    kind.name = "CtgResponseAttachment";
    kind.nodeMessageField = 50;
    kind.rows = RESPONSE_ROWS;
    kind.writeOrder = RESPONSE_WRITE_ORDER;
    kind.log = RESPONSE_LOG;
    return kind.table();
}();

}  // namespace

const AttachmentKind& CtgRequestAttachment::kind() { return kindOf<REQUEST>(); }

const AttachmentKind& CtgResponseAttachment::kind() { return kindOf<RESPONSE>(); }

}  // namespace correlation
