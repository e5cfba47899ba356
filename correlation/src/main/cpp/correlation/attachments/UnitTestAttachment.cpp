#include "correlation/attachments/UnitTestAttachment.h"

namespace correlation {

namespace {

// Ids are positions, the lists run through the rows in order.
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

constexpr int16_t WRITE_ORDER[] = {0, 1, 2, 3, 4, 5};

constexpr AttachmentLogItem LOG[] = {
    {0, "failed=", false},       {1, ",failureMessage=", false}, {2, ",parameters=", false},
    {3, ",testRunUUID=", false}, {4, ",className=", false},      {5, ",testName=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 99;
    kind.name = "TestAttachment";
    kind.nodeMessageField = 66;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& UnitTestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
