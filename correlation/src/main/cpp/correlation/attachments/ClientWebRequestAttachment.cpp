#include "correlation/attachments/ClientWebRequestAttachment.h"

namespace correlation {

namespace {

// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t {
    URI,
    QUERY,
    METHOD,
    RESPONSECODE,
    HOSTNAME,
    PORTNO,
    WILLWAITFORREVOKEDECISION,
    ISREVOKED,
    REQUEST_HEADER,
    RESPONSE_HEADER,
    REQUEST_HEADER_MAP,
    RESPONSE_HEADER_MAP,
    COUNT
};
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "CLIENT_WEB_REQUEST_URI", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "CLIENT_WEB_REQUEST_QUERY", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "CLIENT_WEB_REQUEST_METHOD", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {3, "CLIENT_WEB_REQUEST_RESPONSECODE", FieldKind::INT32, 4, 0, -1, -1, nullptr, -1},
    {4, "CLIENT_WEB_REQUEST_HOSTNAME", FieldKind::HOSTNAME, 0, 0, -1, -1, nullptr, 0},
    {5, "CLIENT_WEB_REQUEST_PORTNO", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {6, "CLIENT_WEB_REQUEST_WILLWAITFORREVOKEDECISION", FieldKind::BOOL, 6, FIELD_WHEN_TRUE | FIELD_KEEP, -1, -1,
     nullptr, 0},
    {7, "CLIENT_WEB_REQUEST_ISREVOKED", FieldKind::BOOL, 7, FIELD_WHEN_SET | FIELD_KEEP, -1, -1, nullptr, 0},
    {8, "CLIENT_WEB_REQUEST_REQUEST_HEADER", FieldKind::HEADERS, 8, 0, -1, row::REQUEST_HEADER_MAP,
     "! requestHeadersComplex", 0},
    {9, "CLIENT_WEB_REQUEST_RESPONSE_HEADER", FieldKind::HEADERS, 9, 0, -1, row::RESPONSE_HEADER_MAP,
     "! responseHeadersComplex", 0},
    {108, "CLIENT_WEB_REQUEST_REQUEST_HEADER_MAP", FieldKind::HEADER_MAP, 0, 0, -1, row::REQUEST_HEADER,
     "! requestHeadersComplex && ! requestHeaders", 0},
    {109, "CLIENT_WEB_REQUEST_RESPONSE_HEADER_MAP", FieldKind::HEADER_MAP, 0, 0, -1, row::RESPONSE_HEADER,
     "! responseHeadersComplex && ! responseHeaders", 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

// Fields 1, 2, 3, 6, 7, the host IP container (5), 4, 8, 9.
const int16_t WRITE_ORDER[] = {row::URI,
                               row::QUERY,
                               row::METHOD,
                               row::WILLWAITFORREVOKEDECISION,
                               row::ISREVOKED,
                               STEP_IP_CONTAINER,
                               row::RESPONSECODE,
                               row::REQUEST_HEADER,
                               row::RESPONSE_HEADER};

const AttachmentLogItem LOG[] = {
    {row::URI, "uri=", false},
    {row::METHOD, ",method=", false},
    {row::QUERY, ",query=", false},
    {row::RESPONSECODE, ",responseCode=", false},
    {row::HOSTNAME, ",hostname=", false},
    {row::PORTNO, ",portno=", false},
    {row::WILLWAITFORREVOKEDECISION, ",willWaitForRevokeDecision=", false},
    {row::ISREVOKED, ",isRevoked=", true},
};

constexpr AttachmentKindTable TABLE =
    kindTable(24, "ClientWebRequestAttachment", true, false, 4, 22, ROWS, WRITE_ORDER, 5, LOG,
              ",no logging of requestHeader and responseHeader yet", SamplingKeyRule::URL, {row::URI, row::METHOD});

}  // namespace

const AttachmentKind& ClientWebRequestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
