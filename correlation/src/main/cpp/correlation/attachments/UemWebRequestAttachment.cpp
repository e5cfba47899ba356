#include "correlation/attachments/UemWebRequestAttachment.h"

namespace correlation {

namespace {

// Id 6 is not a field of the kind.
// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row by row<...> at
// compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    SESSION_COOKIE = 0,
    PAGE_CONTEXT_COOKIE = 1,
    REFERRER = 2,
    REQUEST_ID = 3,
    RESPONSE_ID = 4,
    VISIT_ID = 5,
    VISITOR = 7,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    {field::SESSION_COOKIE, "UEMWEBREQUEST_SESSION_COOKIE", FieldKind::STRING, 1, FIELD_KEEP, -1, -1, nullptr, 0},
    {field::PAGE_CONTEXT_COOKIE, "UEMWEBREQUEST_PAGE_CONTEXT_COOKIE", FieldKind::STRING, 2, FIELD_KEEP, -1, -1, nullptr,
     0},
    {field::REFERRER, "UEMWEBREQUEST_REFERRER", FieldKind::STRING, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {field::REQUEST_ID, "UEMWEBREQUEST_REQUEST_ID", FieldKind::INT32, 4, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr,
     -1},
    {field::RESPONSE_ID, "UEMWEBREQUEST_RESPONSE_ID", FieldKind::INT32, 5, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr,
     -1},
    {field::VISIT_ID, "UEMWEBREQUEST_VISIT_ID", FieldKind::STRING, 6, FIELD_KEEP, -1, -1, nullptr, 0},
    {field::VISITOR, "UEMWEBREQUEST_VISITOR", FieldKind::STRING, 7, FIELD_KEEP, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<field::SESSION_COOKIE>, row<field::PAGE_CONTEXT_COOKIE>, row<field::REFERRER>,
                                   row<field::REQUEST_ID>,     row<field::RESPONSE_ID>,         row<field::VISIT_ID>,
                                   row<field::VISITOR>};

// ",ageContextCookie=" is the log text's own key.
constexpr AttachmentLogItem LOG[] = {
    {row<field::SESSION_COOKIE>, "sessionCookie=", false},
    {row<field::PAGE_CONTEXT_COOKIE>, ",ageContextCookie=", false},
    {row<field::REFERRER>, ",referrer=", false},
    {row<field::REQUEST_ID>, ",requestId=", false},
    {row<field::RESPONSE_ID>, ",responseId=", false},
    {row<field::VISIT_ID>, ",visitId=", false},
    {row<field::VISITOR>, ",visitor=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 23;
    kind.name = "UemWebRequestAttachment";
    kind.nodeMessageField = 17;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& UemWebRequestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
