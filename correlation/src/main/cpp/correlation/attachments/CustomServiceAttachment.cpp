#include "correlation/attachments/CustomServiceAttachment.h"

namespace correlation {

namespace {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows({
    {0, "CUSTOMSERVICE_SERVICE_ID", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
});

constexpr int16_t WRITE_ORDER[] = {0};

constexpr AttachmentLogItem LOG[] = {
    {0, "serviceid=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 33;
    kind.name = "CustomServiceAttachment";
    kind.entryOnly = true;
    kind.nodeMessageField = 32;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    kind.samplingKey = SamplingKeyRule::STRING_HASH;
    kind.samplingRows = {0};
    return kind;
}();

}  // namespace

const AttachmentKind& CustomServiceAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
