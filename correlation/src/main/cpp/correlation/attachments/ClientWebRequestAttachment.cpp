#include "correlation/attachments/ClientWebRequestAttachment.h"

namespace correlation {

namespace {

const AttachmentFieldRow ROWS[] = {
    {0, "CLIENT_WEB_REQUEST_URI", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "CLIENT_WEB_REQUEST_QUERY", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "CLIENT_WEB_REQUEST_METHOD", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {3, "CLIENT_WEB_REQUEST_RESPONSECODE", FieldKind::INT32, 4, 0, -1, -1, nullptr, -1},
    {4, "CLIENT_WEB_REQUEST_HOSTNAME", FieldKind::HOSTNAME, 0, 0, -1, -1, nullptr, 0},
    {5, "CLIENT_WEB_REQUEST_PORTNO", FieldKind::PORT, 0, FIELD_KEEP, -1, -1, nullptr, 0},
    {6, "CLIENT_WEB_REQUEST_WILLWAITFORREVOKEDECISION", FieldKind::BOOL, 6, FIELD_WHEN_TRUE | FIELD_KEEP, -1, -1,
     nullptr, 0},
    {7, "CLIENT_WEB_REQUEST_ISREVOKED", FieldKind::BOOL, 7, FIELD_WHEN_SET | FIELD_KEEP, -1, -1, nullptr, 0},
    {8, "CLIENT_WEB_REQUEST_REQUEST_HEADER", FieldKind::HEADERS, 8, 0, -1, 10, "! requestHeadersComplex", 0},
    {9, "CLIENT_WEB_REQUEST_RESPONSE_HEADER", FieldKind::HEADERS, 9, 0, -1, 11, "! responseHeadersComplex", 0},
    {108, "CLIENT_WEB_REQUEST_REQUEST_HEADER_MAP", FieldKind::HEADER_MAP, 0, 0, -1, 8,
     "! requestHeadersComplex && ! requestHeaders", 0},
    {109, "CLIENT_WEB_REQUEST_RESPONSE_HEADER_MAP", FieldKind::HEADER_MAP, 0, 0, -1, 9,
     "! responseHeadersComplex && ! responseHeaders", 0},
};

// Fields 1, 2, 3, 6, 7, the host IP container (5), 4, 8, 9.
const int16_t WRITE_ORDER[] = {0, 1, 2, 6, 7, STEP_IP_CONTAINER, 3, 8, 9};

const AttachmentLogItem LOG[] = {
    {0, "uri=", false},
    {2, ",method=", false},
    {1, ",query=", false},
    {3, ",responseCode=", false},
    {4, ",hostname=", false},
    {5, ",portno=", false},
    {6, ",willWaitForRevokeDecision=", false},
    {7, ",isRevoked=", true},
};

constexpr AttachmentKindTable TABLE =
    kindTable(24, "ClientWebRequestAttachment", true, false, 4, 22, ROWS, WRITE_ORDER, 5, LOG,
              ",no logging of requestHeader and responseHeader yet", SamplingKeyRule::URL, {0, 2});

}  // namespace

const AttachmentKind& ClientWebRequestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
