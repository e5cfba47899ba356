#include "correlation/attachments/UemWebRequestAttachment.h"

namespace correlation {

namespace {

// Id 6 is not a field of the kind.
const AttachmentFieldRow ROWS[] = {
    {0, "UEMWEBREQUEST_SESSION_COOKIE", FieldKind::STRING, 1, FIELD_KEEP, -1, -1, nullptr, 0},
    {1, "UEMWEBREQUEST_PAGE_CONTEXT_COOKIE", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
    {2, "UEMWEBREQUEST_REFERRER", FieldKind::STRING, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {3, "UEMWEBREQUEST_REQUEST_ID", FieldKind::INT32, 4, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, -1},
    {4, "UEMWEBREQUEST_RESPONSE_ID", FieldKind::INT32, 5, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, -1},
    {5, "UEMWEBREQUEST_VISIT_ID", FieldKind::STRING, 6, FIELD_KEEP, -1, -1, nullptr, 0},
    {7, "UEMWEBREQUEST_VISITOR", FieldKind::STRING, 7, FIELD_KEEP, -1, -1, nullptr, 0},
};

const int16_t WRITE_ORDER[] = {0, 1, 2, 3, 4, 5, 6};

// ",ageContextCookie=" is the log text's own key.
const AttachmentLogItem LOG[] = {
    {0, "sessionCookie=", false}, {1, ",ageContextCookie=", false}, {2, ",referrer=", false}, {3, ",requestId=", false},
    {4, ",responseId=", false},   {5, ",visitId=", false},          {6, ",visitor=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(23, "UemWebRequestAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 17, ROWS, WRITE_ORDER, 0, LOG,
              nullptr, SamplingKeyRule::NONE, {0, 0});

}  // namespace

const AttachmentKind& UemWebRequestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
