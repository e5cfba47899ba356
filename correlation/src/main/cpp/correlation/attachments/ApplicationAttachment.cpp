#include "correlation/attachments/ApplicationAttachment.h"

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row at compile time.
enum Field : ATTACHMENT_FIELD_ID {
    NAME = 0,
    CHOICE_REASON = 1,
    PATTERN = 2,
    MATCH_TYPE = 3,
    IGNORE_CASE = 4,
    HEADER = 5,
    HOST = 6,
    PORT = 7,
    MATCH_TYPE_EX = 8,
    TARGET = 9,
};

// The rule fields count only when a detection rule chose the application.
const int16_t STEP_APPLIED_RULE = CUSTOM_STEP;
const int64_t RULE_APPLIED = 2;

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<Field>({
    {NAME, "APPLICATION_APPLICATIONNAME", FieldKind::STRING, 1, FIELD_KEEP, -1, -1, nullptr, 0},
    {CHOICE_REASON, "APPLICATION_CHOICEREASON", FieldKind::INT32, 2, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {PATTERN, "APPLICATION_RULEAPPLIED_PATTERN", FieldKind::STRING, 4, FIELD_KEEP, -1, -1, nullptr, 0},
    {MATCH_TYPE, "APPLICATION_RULEAPPLIED_MATCHTYPE", FieldKind::INT32, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {IGNORE_CASE, "APPLICATION_RULEAPPLIED_IGNORECASE", FieldKind::BOOL, 5, FIELD_KEEP, -1, -1, nullptr, 0},
    {HEADER, "APPLICATION_DETECTIONREASON_HEADER", FieldKind::STRING, 7, FIELD_KEEP, -1, -1, nullptr, 0},
    {HOST, "APPLICATION_DETECTIONREASON_HOST", FieldKind::STRING, 8, FIELD_KEEP, -1, -1, nullptr, 0},
    {PORT, "APPLICATION_DETECTIONREASON_PORT", FieldKind::INT32, 9, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {MATCH_TYPE_EX, "APPLICATION_RULEAPPLIED_MATCHTYPEEX", FieldKind::INT32, 10, FIELD_KEEP, -1, -1, nullptr, 0},
    {TARGET, "APPLICATION_RULEAPPLIED_MATCHTARGET", FieldKind::INT32, 11, FIELD_KEEP, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <Field id>
constexpr int16_t row = rowOfField(ROWS, id);

// A named field's id for the write step, checked like row<...>.
template <Field id>
constexpr ATTACHMENT_FIELD_ID idOf = ROWS[row<id>].id;

constexpr int16_t WRITE_ORDER[] = {row<NAME>, row<CHOICE_REASON>, STEP_APPLIED_RULE, row<HEADER>, row<HOST>, row<PORT>};

constexpr AttachmentLogItem LOG[] = {
    {row<NAME>, "applicationName=", false},
    {row<CHOICE_REASON>, ",choiceReason=", false},
    {row<PATTERN>, ",ruleAppliedPattern=", false},
    {row<MATCH_TYPE>, ",ruleAppliedMatchType=", false},
    {row<IGNORE_CASE>, ",ruleAppliedIgnoreCase=", false},
    {row<HEADER>, ",detectionReasonHeader=", false},
    {row<HOST>, ",detectionReasonHost=", false},
    {row<PORT>, ",detectionReasonPort=", false},
    {row<MATCH_TYPE_EX>, ",ruleAppliedMatchTypeEx=", false},
    {row<TARGET>, ",ruleAppliedMatchTarget=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 34;
    kind.name = "ApplicationAttachment";
    kind.nodeMessageField = 33;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& ApplicationAttachment::kind() { return kindOf<TABLE>(); }

void ApplicationAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    if (step != STEP_APPLIED_RULE || slotOf(idOf<CHOICE_REASON>).number != RULE_APPLIED) return;
    // Written back to front: on the wire 11, 5, 4, 10, 3.
    message.putInt32(3, static_cast<int32_t>(slotOf(idOf<MATCH_TYPE>).number));
    message.putInt32(10, static_cast<int32_t>(slotOf(idOf<MATCH_TYPE_EX>).number));
    message.putHashableString(4, slotOf(idOf<PATTERN>).text);
    message.putInt32(5, slotOf(idOf<IGNORE_CASE>).number != 0 ? 1 : 0);
    message.putInt32(11, static_cast<int32_t>(slotOf(idOf<TARGET>).number));
}

}  // namespace correlation
