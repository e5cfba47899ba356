// The tables of the two CICS Transaction Gateway kinds.
#include "correlation/attachments/CtgRequestAttachment.h"
#include "correlation/attachments/CtgResponseAttachment.h"

namespace correlation {

namespace {

// Each kind's rows' names, each its row's id (a stable tag, never a
// position), the first column of its row: the lists below find a name's row
// at compile time.
namespace request {
enum Id : ATTACHMENT_FIELD_ID {
    IS_SERVER_SIDE = 0,
    REQUEST_TYPE = 1,
    FLOW_TYPE = 2,
    GATEWAY_URL = 3,
    CALL_TYPE = 4,
    COMMAREA_LENGTH = 5,
    EXTEND_MODE = 6,
    OBJECT_NAME = 7,
    PROGRAM = 8,
    SERVER = 9,
    TERM_ID = 10,
    TRANS_ID = 11,
    USER_ID = 12,
};
}  // namespace request

namespace response {
enum Id : ATTACHMENT_FIELD_ID {
    IS_SERVER_SIDE = 0,
    REQUEST_TYPE = 1,
    RC = 2,
};
}  // namespace response

// The server-side flag goes out in every message (as a whole 64-bit test);
// numbers of -1 are not set.
const uint16_t SERVER_SIDE = FIELD_ALWAYS | FIELD_KEEP;

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto REQUEST_ROWS = fieldRows<request::Id>({
    {request::IS_SERVER_SIDE, "CTG_REQUEST_IS_SERVER_SIDE_ID", FieldKind::BOOL, 1, SERVER_SIDE, -1, -1, nullptr, 0},
    {request::REQUEST_TYPE, "CTG_REQUEST_REQUEST_TYPE_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {request::FLOW_TYPE, "CTG_REQUEST_FLOW_TYPE_ID", FieldKind::INT32, 3, 0, -1, -1, nullptr, -1},
    {request::GATEWAY_URL, "CTG_REQUEST_GATEWAY_URL_ID", FieldKind::HOSTNAME, 4, 0, -1, -1, nullptr, 0},
    {request::CALL_TYPE, "CTG_REQUEST_CALL_TYPE_ID", FieldKind::INT32, 5, 0, -1, -1, nullptr, -1},
    {request::COMMAREA_LENGTH, "CTG_REQUEST_COMMAREA_LENGTH_ID", FieldKind::INT32, 6, 0, -1, -1, nullptr, -1},
    {request::EXTEND_MODE, "CTG_REQUEST_EXTEND_MODE_ID", FieldKind::INT32, 7, 0, -1, -1, nullptr, -1},
    {request::OBJECT_NAME, "CTG_REQUEST_OBJECT_NAME_ID", FieldKind::STRING, 8, 0, -1, -1, nullptr, 0},
    {request::PROGRAM, "CTG_REQUEST_PROGRAM_ID", FieldKind::STRING, 9, 0, -1, -1, nullptr, 0},
    {request::SERVER, "CTG_REQUEST_SERVER_ID", FieldKind::STRING, 10, 0, -1, -1, nullptr, 0},
    {request::TERM_ID, "CTG_REQUEST_TERM_ID_ID", FieldKind::STRING, 11, 0, -1, -1, nullptr, 0},
    {request::TRANS_ID, "CTG_REQUEST_TRANS_ID_ID", FieldKind::STRING, 12, 0, -1, -1, nullptr, 0},
    {request::USER_ID, "CTG_REQUEST_USER_ID_ID", FieldKind::STRING, 13, 0, -1, -1, nullptr, 0},
});

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto RESPONSE_ROWS = fieldRows<response::Id>({
    {response::IS_SERVER_SIDE, "CTG_RESPONSE_IS_SERVER_SIDE_ID", FieldKind::BOOL, 1, SERVER_SIDE, -1, -1, nullptr, 0},
    {response::REQUEST_TYPE, "CTG_REQUEST_REQUEST_TYPE_ID", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {response::RC, "CTG_RESPONSE_RC_ID", FieldKind::INT32, 3, 0, -1, -1, nullptr, -1},
});

// The row of a named field in each kind's rows, found at compile time: a name
// whose id does not stand there exactly once does not compile.
template <request::Id id>
constexpr int16_t requestRow = rowOfField(REQUEST_ROWS, id);
template <response::Id id>
constexpr int16_t responseRow = rowOfField(RESPONSE_ROWS, id);

// The flag, the numbers, the strings, then the request's IP container (14).
constexpr int16_t REQUEST_WRITE_ORDER[] = {requestRow<request::IS_SERVER_SIDE>, requestRow<request::FLOW_TYPE>,
                                           requestRow<request::CALL_TYPE>,      requestRow<request::COMMAREA_LENGTH>,
                                           requestRow<request::EXTEND_MODE>,    requestRow<request::REQUEST_TYPE>,
                                           requestRow<request::GATEWAY_URL>,    requestRow<request::OBJECT_NAME>,
                                           requestRow<request::PROGRAM>,        requestRow<request::SERVER>,
                                           requestRow<request::TERM_ID>,        requestRow<request::TRANS_ID>,
                                           requestRow<request::USER_ID>,        STEP_IP_CONTAINER};
constexpr int16_t RESPONSE_WRITE_ORDER[] = {responseRow<response::IS_SERVER_SIDE>, responseRow<response::RC>,
                                            responseRow<response::REQUEST_TYPE>};

constexpr AttachmentLogItem REQUEST_LOG[] = {
    {requestRow<request::IS_SERVER_SIDE>, "isServerSide=", false},
    {requestRow<request::REQUEST_TYPE>, ",requestType=", false},
    {requestRow<request::FLOW_TYPE>, ",flowType=", false},
    {requestRow<request::GATEWAY_URL>, ",gatewayUrl=", false},
    {requestRow<request::CALL_TYPE>, ",callType=", false},
    {requestRow<request::COMMAREA_LENGTH>, ",commareaLength=", false},
    {requestRow<request::EXTEND_MODE>, ",extendMode=", false},
    {requestRow<request::OBJECT_NAME>, ",objectName=", false},
    {requestRow<request::PROGRAM>, ",program=", false},
    {requestRow<request::SERVER>, ",server=", false},
    {requestRow<request::TERM_ID>, ",termId=", false},
    {requestRow<request::TRANS_ID>, ",transId=", false},
    {requestRow<request::USER_ID>, ",userId=", false},
};

constexpr AttachmentLogItem RESPONSE_LOG[] = {
    {responseRow<response::IS_SERVER_SIDE>, "isServerSide=", false},
    {responseRow<response::REQUEST_TYPE>, ",requestType=", false},
    {responseRow<response::RC>, ",rc=", false},
};

constexpr AttachmentKindTable REQUEST = [] {
    AttachmentKindTable kind;
    kind.id = 88;
    kind.name = "CtgRequestAttachment";
    kind.hostnameFieldId = request::GATEWAY_URL;
    kind.nodeMessageField = 49;
    kind.rows = REQUEST_ROWS;
    kind.writeOrder = REQUEST_WRITE_ORDER;
    kind.ipContainerField = 14;
    kind.log = REQUEST_LOG;
    return kind;
}();

constexpr AttachmentKindTable RESPONSE = [] {
    AttachmentKindTable kind;
    kind.id = 89;
    kind.name = "CtgResponseAttachment";
    kind.nodeMessageField = 50;
    kind.rows = RESPONSE_ROWS;
    kind.writeOrder = RESPONSE_WRITE_ORDER;
    kind.log = RESPONSE_LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& CtgRequestAttachment::kind() { return kindOf<REQUEST>(); }

const AttachmentKind& CtgResponseAttachment::kind() { return kindOf<RESPONSE>(); }

}  // namespace correlation
