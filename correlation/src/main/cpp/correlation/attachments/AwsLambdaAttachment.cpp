#include "correlation/attachments/AwsLambdaAttachment.h"

namespace correlation {

namespace {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow SERVICE_ROWS[] = {
    {0, "AWS_LAMBDA_SERVICE_FUNCTION_NAME", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "AWS_LAMBDA_SERVICE_INVOKED_FUNCTION_ARN", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "AWS_LAMBDA_SERVICE_REGION", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {3, "AWS_LAMBDA_SERVICE_ACCOUNT_ID", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
};

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow CLIENT_ROWS[] = {
    {0, "AWS_LAMBDA_CLIENT_FUNCTION_NAME", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    {1, "AWS_LAMBDA_CLIENT_REGION", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "AWS_LAMBDA_CLIENT_REQUEST_ID", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {3, "AWS_LAMBDA_CLIENT_TRACE_ID", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
};

// Both kinds: fields 1 to 4.
const int16_t WRITE_ORDER[] = {0, 1, 2, 3};

const AttachmentLogItem SERVICE_LOG[] = {
    {0, "functionName=", false},
    {1, ",ARN=", false},
    {2, ",region=", false},
    {3, ",accountId=", false},
};

const AttachmentLogItem CLIENT_LOG[] = {
    {0, "functionName=", false},
    {1, ",region=", false},
    {2, ",requestId=", false},
    {3, ",traceId=", false},
};

// The service's key takes the ARN after the region; the client's ignores the
// request and trace ids, so that calls of one function in one region group.
constexpr AttachmentKindTable SERVICE = [] {
    KindDescription kind;
    kind.id = 98;
    kind.name = "AwsLambdaServiceAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 65;
    kind.rows = SERVICE_ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = SERVICE_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {0, 2, 1};
    return kind.table();
}();

constexpr AttachmentKindTable CLIENT = [] {
    KindDescription kind;
    kind.id = 102;
    kind.name = "AwsLambdaClientAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 69;
    kind.rows = CLIENT_ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = CLIENT_LOG;
    kind.samplingKey = SamplingKeyRule::WORDS;
    kind.samplingRows = {0, 1};
    return kind.table();
}();

}  // namespace

const AttachmentKind& AwsLambdaAttachment::serviceKind() { return kindOf<SERVICE>(); }

const AttachmentKind& AwsLambdaAttachment::clientKind() { return kindOf<CLIENT>(); }

}  // namespace correlation
