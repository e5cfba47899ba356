#include "correlation/attachments/UnitTestAttachment.h"

namespace correlation {

namespace {

// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { FAILED, FAILURE_MESSAGE, PARAMETERS, TEST_RUN_UUID, CLASS_NAME, TEST_NAME, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "UNITTEST_FAILED", FieldKind::BOOL, 1, FIELD_ALWAYS, -1, -1, nullptr, 0},
    {1, "UNITTEST_FAILURE_MESSAGE", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    {2, "UNITTEST_PARAMETERS", FieldKind::STRING, 3, 0, -1, -1, nullptr, 0},
    {3, "UNITTEST_TEST_RUN_UUID", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},
    {4, "UNITTEST_CLASS_NAME", FieldKind::STRING, 5, 0, -1, -1, nullptr, 0},
    {5, "UNITTEST_TEST_NAME", FieldKind::STRING, 6, 0, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

const int16_t WRITE_ORDER[] = {row::FAILED,        row::FAILURE_MESSAGE, row::PARAMETERS,
                               row::TEST_RUN_UUID, row::CLASS_NAME,      row::TEST_NAME};

const AttachmentLogItem LOG[] = {
    {row::FAILED, "failed=", false},          {row::FAILURE_MESSAGE, ",failureMessage=", false},
    {row::PARAMETERS, ",parameters=", false}, {row::TEST_RUN_UUID, ",testRunUUID=", false},
    {row::CLASS_NAME, ",className=", false},  {row::TEST_NAME, ",testName=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(99, "TestAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 66, ROWS, WRITE_ORDER, 0, LOG);

}  // namespace

const AttachmentKind& UnitTestAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
