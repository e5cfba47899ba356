#include "correlation/attachments/UemMobileWebrequestAttachment.h"

#include <utility>

namespace correlation {

namespace {

const AttachmentFieldRow ROWS[] = {
    {1, "UEM_MOBILE_WEB_REQUEST_MOBILE_TAG", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
};

const int16_t WRITE_ORDER[] = {0};

const AttachmentLogItem LOG[] = {
    {0, "mobileTag=", false},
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
