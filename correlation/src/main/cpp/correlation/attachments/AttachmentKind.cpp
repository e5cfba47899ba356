#include "correlation/attachments/AttachmentKind.h"

#include "correlation/Attachment.h"

namespace correlation {

AttachmentKind::AttachmentKind(const AttachmentKindTable& table) : table_(table), alwaysResetRows_(0) {
    for (int8_t& entry : index_) entry = -1;
    for (int i = 0; i < table_.rowCount; ++i) {
        const ATTACHMENT_FIELD_ID id = table_.rows[i].id;
        if (id >= 0 && id < INDEX_SIZE) index_[id] = static_cast<int8_t>(i);
        if (i < TRACKED_ROWS && table_.rows[i].kind == FieldKind::HOSTNAME) alwaysResetRows_ |= uint64_t(1) << i;
    }
}

bool AttachmentKind::isResolvable() const { return table_.hostnameFieldId != Attachment::NO_HOSTNAME_FIELD; }

}  // namespace correlation
