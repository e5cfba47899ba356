#include "correlation/attachments/AwsLambdaAttachment.h"

namespace correlation {

namespace {

// Each kind's rows' names, each its row's id (a stable tag, never a
// position), the first column of its row: the lists below find a name's row
// at compile time.
namespace service {
enum Id : ATTACHMENT_FIELD_ID {
    FUNCTION_NAME = 0,
    INVOKED_FUNCTION_ARN = 1,
    REGION = 2,
    ACCOUNT_ID = 3,
};
}  // namespace service

namespace client {
enum Id : ATTACHMENT_FIELD_ID {
    FUNCTION_NAME = 0,
    REGION = 1,
    REQUEST_ID = 2,
    TRACE_ID = 3,
};
}  // namespace client

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto SERVICE_ROWS = fieldRows<service::Id>({
    {service::FUNCTION_NAME, "AWS_LAMBDA_SERVICE_FUNCTION_NAME", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {service::INVOKED_FUNCTION_ARN, "AWS_LAMBDA_SERVICE_INVOKED_FUNCTION_ARN", FieldKind::STRING, 2, 0, -1, -1, nullptr,
     0},
    {service::REGION, "AWS_LAMBDA_SERVICE_REGION", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {service::ACCOUNT_ID, "AWS_LAMBDA_SERVICE_ACCOUNT_ID", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
});

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto CLIENT_ROWS = fieldRows<client::Id>({
    {client::FUNCTION_NAME, "AWS_LAMBDA_CLIENT_FUNCTION_NAME", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {client::REGION, "AWS_LAMBDA_CLIENT_REGION", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {client::REQUEST_ID, "AWS_LAMBDA_CLIENT_REQUEST_ID", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {client::TRACE_ID, "AWS_LAMBDA_CLIENT_TRACE_ID", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
});

// The row of a named field in each kind's rows, found at compile time: a name
// whose id does not stand there exactly once does not compile.
template <service::Id id>
constexpr int16_t serviceRow = rowOfField(SERVICE_ROWS, id);
template <client::Id id>
constexpr int16_t clientRow = rowOfField(CLIENT_ROWS, id);

// Both kinds: fields 1 to 4.
constexpr int16_t SERVICE_WRITE_ORDER[] = {serviceRow<service::FUNCTION_NAME>,
                                           serviceRow<service::INVOKED_FUNCTION_ARN>, serviceRow<service::REGION>,
                                           serviceRow<service::ACCOUNT_ID>};
constexpr int16_t CLIENT_WRITE_ORDER[] = {clientRow<client::FUNCTION_NAME>, clientRow<client::REGION>,
                                          clientRow<client::REQUEST_ID>, clientRow<client::TRACE_ID>};

constexpr AttachmentLogItem SERVICE_LOG[] = {
    {serviceRow<service::FUNCTION_NAME>, "functionName=", false},
    {serviceRow<service::INVOKED_FUNCTION_ARN>, ",ARN=", false},
    {serviceRow<service::REGION>, ",region=", false},
    {serviceRow<service::ACCOUNT_ID>, ",accountId=", false},
};

constexpr AttachmentLogItem CLIENT_LOG[] = {
    {clientRow<client::FUNCTION_NAME>, "functionName=", false},
    {clientRow<client::REGION>, ",region=", false},
    {clientRow<client::REQUEST_ID>, ",requestId=", false},
    {clientRow<client::TRACE_ID>, ",traceId=", false},
};

// The service's key takes the ARN after the region; the client's ignores the
// request and trace ids, so that calls of one function in one region group.
constexpr AttachmentKindTable SERVICE = [] {
    AttachmentKindTable kind;
    kind.id = 98;
    kind.name = "AwsLambdaServiceAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 65;
    kind.rows = SERVICE_ROWS;
    kind.writeOrder = SERVICE_WRITE_ORDER;
    kind.log = SERVICE_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {serviceRow<service::FUNCTION_NAME>, serviceRow<service::REGION>,
                         serviceRow<service::INVOKED_FUNCTION_ARN>};
    return kind;
}();

constexpr AttachmentKindTable CLIENT = [] {
    AttachmentKindTable kind;
    kind.id = 102;
    kind.name = "AwsLambdaClientAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 69;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = CLIENT_WRITE_ORDER;
    kind.log = CLIENT_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {clientRow<client::FUNCTION_NAME>, clientRow<client::REGION>};
    return kind;
}();

}  // namespace

const AttachmentKind& AwsLambdaAttachment::serviceKind() { return kindOf<SERVICE>(); }

const AttachmentKind& AwsLambdaAttachment::clientKind() { return kindOf<CLIENT>(); }

}  // namespace correlation
