#include "correlation/attachments/ClientWebRequestAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row by row<...> at
// compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    URI = 0,
    QUERY = 1,
    METHOD = 2,
    RESPONSECODE = 3,
    HOSTNAME = 4,
    PORTNO = 5,
    WILLWAITFORREVOKEDECISION = 6,
    ISREVOKED = 7,
    REQUEST_HEADER = 8,
    RESPONSE_HEADER = 9,
    REQUEST_HEADER_MAP = 108,
    RESPONSE_HEADER_MAP = 109,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    {field::URI, "CLIENT_WEB_REQUEST_URI", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {field::QUERY, "CLIENT_WEB_REQUEST_QUERY", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {field::METHOD, "CLIENT_WEB_REQUEST_METHOD", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {field::RESPONSECODE, "CLIENT_WEB_REQUEST_RESPONSECODE", FieldKind::INT32, 4, 0, -1, -1, nullptr, -1},
    {field::HOSTNAME, "CLIENT_WEB_REQUEST_HOSTNAME", FieldKind::HOSTNAME, 0, 0, -1, -1, nullptr, 0},
    {field::PORTNO, "CLIENT_WEB_REQUEST_PORTNO", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {field::WILLWAITFORREVOKEDECISION, "CLIENT_WEB_REQUEST_WILLWAITFORREVOKEDECISION", FieldKind::BOOL, 6,
     FIELD_WHEN_TRUE | FIELD_KEEP, -1, -1, nullptr, 0},
    {field::ISREVOKED, "CLIENT_WEB_REQUEST_ISREVOKED", FieldKind::BOOL, 7, FIELD_WHEN_SET | FIELD_KEEP, -1, -1, nullptr,
     0},
    {field::REQUEST_HEADER, "CLIENT_WEB_REQUEST_REQUEST_HEADER", FieldKind::HEADERS, 8, 0, -1,
     field::REQUEST_HEADER_MAP, "! requestHeadersComplex", 0},
    {field::RESPONSE_HEADER, "CLIENT_WEB_REQUEST_RESPONSE_HEADER", FieldKind::HEADERS, 9, 0, -1,
     field::RESPONSE_HEADER_MAP, "! responseHeadersComplex", 0},
    {field::REQUEST_HEADER_MAP, "CLIENT_WEB_REQUEST_REQUEST_HEADER_MAP", FieldKind::HEADER_MAP, 0, 0, -1,
     field::REQUEST_HEADER, "! requestHeadersComplex && ! requestHeaders", 0},
    {field::RESPONSE_HEADER_MAP, "CLIENT_WEB_REQUEST_RESPONSE_HEADER_MAP", FieldKind::HEADER_MAP, 0, 0, -1,
     field::RESPONSE_HEADER, "! responseHeadersComplex && ! responseHeaders", 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

// Fields 1, 2, 3, 6, 7, the host IP container (5), 4, 8, 9.
constexpr int16_t WRITE_ORDER[] = {row<field::URI>,
                                   row<field::QUERY>,
                                   row<field::METHOD>,
                                   row<field::WILLWAITFORREVOKEDECISION>,
                                   row<field::ISREVOKED>,
                                   STEP_IP_CONTAINER,
                                   row<field::RESPONSECODE>,
                                   row<field::REQUEST_HEADER>,
                                   row<field::RESPONSE_HEADER>};

constexpr AttachmentLogItem LOG[] = {
    {row<field::URI>, "uri=", false},
    {row<field::METHOD>, ",method=", false},
    {row<field::QUERY>, ",query=", false},
    {row<field::RESPONSECODE>, ",responseCode=", false},
    {row<field::HOSTNAME>, ",hostname=", false},
    {row<field::PORTNO>, ",portno=", false},
    {row<field::WILLWAITFORREVOKEDECISION>, ",willWaitForRevokeDecision=", false},
    {row<field::ISREVOKED>, ",isRevoked=", true},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 24;
    kind.name = "ClientWebRequestAttachment";
    kind.entryOnly = true;
    kind.hostnameFieldId = field::HOSTNAME;
    kind.nodeMessageField = 22;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.ipContainerField = 5;
    kind.log = LOG;
    kind.logTail = ",no logging of requestHeader and responseHeader yet";
    kind.samplingKey = SamplingKeyRule::URL;
    kind.samplingRows = {row<field::URI>, row<field::METHOD>};
    return kind;
}();

}  // namespace

const AttachmentKind& ClientWebRequestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
