#include "correlation/attachments/UemMobileWebrequestAttachment.h"

#include <utility>

namespace correlation {

namespace {

// The rows of ROWS by name, in its order; the write order, the log items and
// the accessors name rows by these.
namespace row {
enum Row : int16_t { TAG, COUNT };
}  // namespace row

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
constexpr AttachmentFieldRow ROWS[] = {
    {1, "UEM_MOBILE_WEB_REQUEST_MOBILE_TAG", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
};
static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == row::COUNT, "one name per row");

const int16_t WRITE_ORDER[] = {row::TAG};

const AttachmentLogItem LOG[] = {
    {row::TAG, "mobileTag=", false},
};

constexpr AttachmentKindTable TABLE = kindTable(38, "UemMobileWebrequestAttachment", false, false,
                                                Attachment::NO_HOSTNAME_FIELD, 52, ROWS, WRITE_ORDER, 0, LOG);

}  // namespace

const AttachmentKind& UemMobileWebrequestAttachment::kind() { return kindOf<TABLE>(); }

void UemMobileWebrequestAttachment::fillProtostream(NodeMessageEncoder& encoder) {
    // No tag, no message: not even an empty one.
    if (std::as_const(*this).slotOf(MOBILE_TAG).text.isEmpty()) return;
    TableAttachment<Attachment>::fillProtostream(encoder);
}

}  // namespace correlation
