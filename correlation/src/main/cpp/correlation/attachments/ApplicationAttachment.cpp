#include "correlation/attachments/ApplicationAttachment.h"

namespace correlation {

namespace {

enum Row : int16_t { NAME, CHOICE_REASON, PATTERN, MATCH_TYPE, IGNORE_CASE, HEADER, HOST, PORT, MATCH_TYPE_EX, TARGET };

// The rule fields count only when a detection rule chose the application.
const int16_t STEP_APPLIED_RULE = CUSTOM_STEP;
const int64_t RULE_APPLIED = 2;

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {0, "APPLICATION_APPLICATIONNAME", FieldKind::STRING, 1, FIELD_KEEP, -1, -1, nullptr, 0},
    {1, "APPLICATION_CHOICEREASON", FieldKind::INT32, 2, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {2, "APPLICATION_RULEAPPLIED_PATTERN", FieldKind::STRING, 4, FIELD_KEEP, -1, -1, nullptr, 0},
    {3, "APPLICATION_RULEAPPLIED_MATCHTYPE", FieldKind::INT32, 3, FIELD_KEEP, -1, -1, nullptr, 0},
    {4, "APPLICATION_RULEAPPLIED_IGNORECASE", FieldKind::BOOL, 5, FIELD_KEEP, -1, -1, nullptr, 0},
    {5, "APPLICATION_DETECTIONREASON_HEADER", FieldKind::STRING, 7, FIELD_KEEP, -1, -1, nullptr, 0},
    {6, "APPLICATION_DETECTIONREASON_HOST", FieldKind::STRING, 8, FIELD_KEEP, -1, -1, nullptr, 0},
    {7, "APPLICATION_DETECTIONREASON_PORT", FieldKind::INT32, 9, FIELD_KEEP | FIELD_ALWAYS, -1, -1, nullptr, 0},
    {8, "APPLICATION_RULEAPPLIED_MATCHTYPEEX", FieldKind::INT32, 10, FIELD_KEEP, -1, -1, nullptr, 0},
    {9, "APPLICATION_RULEAPPLIED_MATCHTARGET", FieldKind::INT32, 11, FIELD_KEEP, -1, -1, nullptr, 0},
};

// The field id of a named row, for the write step.
constexpr ATTACHMENT_FIELD_ID idOf(Row name) { return ROWS[name].id; }

const int16_t WRITE_ORDER[] = {NAME, CHOICE_REASON, STEP_APPLIED_RULE, HEADER, HOST, PORT};

const AttachmentLogItem LOG[] = {
    {NAME, "applicationName=", false},
    {CHOICE_REASON, ",choiceReason=", false},
    {PATTERN, ",ruleAppliedPattern=", false},
    {MATCH_TYPE, ",ruleAppliedMatchType=", false},
    {IGNORE_CASE, ",ruleAppliedIgnoreCase=", false},
    {HEADER, ",detectionReasonHeader=", false},
    {HOST, ",detectionReasonHost=", false},
    {PORT, ",detectionReasonPort=", false},
    {MATCH_TYPE_EX, ",ruleAppliedMatchTypeEx=", false},
    {TARGET, ",ruleAppliedMatchTarget=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(34, "ApplicationAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 33, ROWS, WRITE_ORDER, 0, LOG,
              nullptr, SamplingKeyRule::NONE, {0, 0});

}  // namespace

const AttachmentKind& ApplicationAttachment::kind() { return kindOf<TABLE>(); }

void ApplicationAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    if (step != STEP_APPLIED_RULE || slotOf(idOf(CHOICE_REASON)).number != RULE_APPLIED) return;
    // Written back to front: on the wire 11, 5, 4, 10, 3.
    message.putInt32(3, static_cast<int32_t>(slotOf(idOf(MATCH_TYPE)).number));
    message.putInt32(10, static_cast<int32_t>(slotOf(idOf(MATCH_TYPE_EX)).number));
    message.putHashableString(4, slotOf(idOf(PATTERN)).text);
    message.putInt32(5, slotOf(idOf(IGNORE_CASE)).number != 0 ? 1 : 0);
    message.putInt32(11, static_cast<int32_t>(slotOf(idOf(TARGET)).number));
}

}  // namespace correlation
