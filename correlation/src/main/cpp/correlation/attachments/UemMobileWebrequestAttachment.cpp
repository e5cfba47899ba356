#include "correlation/attachments/UemMobileWebrequestAttachment.h"

#include <utility>

namespace correlation {

namespace {

// The rows' names, each its row's id (a stable tag, never a position) and the
// first column of its row: the lists below find a name's row by row<...> at
// compile time.
namespace field {
enum Id : ATTACHMENT_FIELD_ID {
    TAG = 1,
};
}  // namespace field

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr auto ROWS = fieldRows<field::Id>({
    {field::TAG, "UEM_MOBILE_WEB_REQUEST_MOBILE_TAG", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
});

// The row of a named field, found at compile time: a name whose id does not
// stand in ROWS exactly once does not compile.
template <field::Id id>
constexpr int16_t row = rowOfField(ROWS, id);

constexpr int16_t WRITE_ORDER[] = {row<field::TAG>};

constexpr AttachmentLogItem LOG[] = {
    {row<field::TAG>, "mobileTag=", false},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 38;
    kind.name = "UemMobileWebrequestAttachment";
    kind.nodeMessageField = 52;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    kind.log = LOG;
    return kind;
}();

}  // namespace

const AttachmentKind& UemMobileWebrequestAttachment::kind() { return kindOf<TABLE>(); }

void UemMobileWebrequestAttachment::fillProtostream(NodeMessageEncoder& encoder) {
    // No tag, no message: not even an empty one.
    if (std::as_const(*this).slotOf(MOBILE_TAG).text.isEmpty()) return;
    TableAttachment<Attachment>::fillProtostream(encoder);
}

}  // namespace correlation
