#include "correlation/attachments/UemHealthCheckAttachment.h"

namespace correlation {

namespace {

// The rows' names, each the field id its row holds (a stable tag, never a
// position): the lists below find a name's row by row<...> at compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    ISINJECTED_ID = 0,
    INJECTIONFAILUREREASON_ID = 1,
    COOKIEDOMAIN_ID = 2,
    INJECTIONDETAILSLOG_ID = 3,
    APPLICATION_ID = 4,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "UEMHEALTHCHECK_ISINJECTED_ID", FieldKind::BOOL, 1, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    // An injection failure reason code, passed through unchanged.
    {1, "UEMHEALTHCHECK_INJECTIONFAILUREREASON_ID", FieldKind::INT32, 2, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {2, "UEMHEALTHCHECK_COOKIEDOMAIN_ID", FieldKind::STRING, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {3, "UEMHEALTHCHECK_INJECTIONDETAILSLOG_ID", FieldKind::STRING, 4, FIELD_KEEP, -1, -1, nullptr, 0},
    {4, "UEMHEALTHCHECK_APPLICATION_ID", FieldKind::STRING, 5, FIELD_KEEP, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<field::ISINJECTED_ID>, row<field::INJECTIONFAILUREREASON_ID>,
                                   row<field::COOKIEDOMAIN_ID>, row<field::INJECTIONDETAILSLOG_ID>,
                                   row<field::APPLICATION_ID>};

constexpr AttachmentLogItem LOG[] = {
    {row<field::ISINJECTED_ID>, "isInjected=", false},
    {row<field::INJECTIONFAILUREREASON_ID>, ",injectionFailureReason=", false},
    {row<field::COOKIEDOMAIN_ID>, ",cookieDomain=", false},
    {row<field::INJECTIONDETAILSLOG_ID>, ",injectionDetailsLog=", false},
    {row<field::APPLICATION_ID>, ",applicationId=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    KindDescription kind;
    kind.id = 87;
    kind.name = "UemHealthCheckAttachment";
    kind.nodeMessageField = 47;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind.table();
}();

}  // namespace

const AttachmentKind& UemHealthCheckAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
