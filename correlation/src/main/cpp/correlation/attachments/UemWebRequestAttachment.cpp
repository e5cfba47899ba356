#include "correlation/attachments/UemWebRequestAttachment.h"

namespace correlation {

namespace {

// Id 6 is not a field of the kind.
// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { SESSION_COOKIE, PAGE_CONTEXT_COOKIE, REFERRER, REQUEST_ID, RESPONSE_ID, VISIT_ID, VISITOR, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "UEMWEBREQUEST_SESSION_COOKIE", FieldKind::STRING, 1, FIELD_KEEP, -1, -1, nullptr, 0},
    {1, "UEMWEBREQUEST_PAGE_CONTEXT_COOKIE", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr, 0},
    {2, "UEMWEBREQUEST_REFERRER", FieldKind::STRING, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {3, "UEMWEBREQUEST_REQUEST_ID", FieldKind::INT32, 4, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, -1},
    {4, "UEMWEBREQUEST_RESPONSE_ID", FieldKind::INT32, 5, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, -1},
    {5, "UEMWEBREQUEST_VISIT_ID", FieldKind::STRING, 6, FIELD_KEEP, -1, -1, nullptr, 0},
    {7, "UEMWEBREQUEST_VISITOR", FieldKind::STRING, 7, FIELD_KEEP, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

const int16_t WRITE_ORDER[] = {row::SESSION_COOKIE, row::PAGE_CONTEXT_COOKIE, row::REFERRER,
                               row::REQUEST_ID,     row::RESPONSE_ID,         row::VISIT_ID,
                               row::VISITOR};

// ",ageContextCookie=" is the log text's own key.
const AttachmentLogItem LOG[] = {
    {row::SESSION_COOKIE, "sessionCookie=", false},
    {row::PAGE_CONTEXT_COOKIE, ",ageContextCookie=", false},
    {row::REFERRER, ",referrer=", false},
    {row::REQUEST_ID, ",requestId=", false},
    {row::RESPONSE_ID, ",responseId=", false},
    {row::VISIT_ID, ",visitId=", false},
    {row::VISITOR, ",visitor=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(23, "UemWebRequestAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 17, ROWS, WRITE_ORDER, 0, LOG,
              nullptr, SamplingKeyRule::NONE, {0, 0});

}  // namespace

const AttachmentKind& UemWebRequestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
