#include "correlation/attachments/UnitTestAttachment.h"

namespace correlation {

namespace {

// The rows' names, each the field id its row holds (a stable tag, never a
// position): the lists below find a name's row by row<...> at compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    FAILED = 0,
    FAILURE_MESSAGE = 1,
    PARAMETERS = 2,
    TEST_RUN_UUID = 3,
    CLASS_NAME = 4,
    TEST_NAME = 5,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "UNITTEST_FAILED", FieldKind::BOOL, 1, FIELD_ALWAYS, -1, -1, nullptr, 0},
    {1, "UNITTEST_FAILURE_MESSAGE", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "UNITTEST_PARAMETERS", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {3, "UNITTEST_TEST_RUN_UUID", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
    {4, "UNITTEST_CLASS_NAME", FieldKind::STRING, 5, 0, -1, -1, nullptr, 0},
    {5, "UNITTEST_TEST_NAME", FieldKind::STRING, 6, 0, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<field::FAILED>,        row<field::FAILURE_MESSAGE>, row<field::PARAMETERS>,
                                   row<field::TEST_RUN_UUID>, row<field::CLASS_NAME>,      row<field::TEST_NAME>};

constexpr AttachmentLogItem LOG[] = {
    {row<field::FAILED>, "failed=", false},          {row<field::FAILURE_MESSAGE>, ",failureMessage=", false},
    {row<field::PARAMETERS>, ",parameters=", false}, {row<field::TEST_RUN_UUID>, ",testRunUUID=", false},
    {row<field::CLASS_NAME>, ",className=", false},  {row<field::TEST_NAME>, ",testName=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    KindDescription kind;
    kind.id = 99;
    kind.name = "TestAttachment";
    kind.nodeMessageField = 66;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind.table();
}();

}  // namespace

const AttachmentKind& UnitTestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
