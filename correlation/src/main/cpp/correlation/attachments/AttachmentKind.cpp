#include "correlation/attachments/AttachmentKind.h"

#include "correlation/Attachment.h"

namespace correlation {

AttachmentKind::AttachmentKind(const AttachmentKindTable& table) : table_(table) {
    for (int8_t& entry : index_) entry = -1;
    for (int i = 0; i < table_.rowCount; ++i) {
        const ATTACHMENT_FIELD_ID id = table_.rows[i].id;
        if (id >= 0 && id < INDEX_SIZE) index_[id] = static_cast<int8_t>(i);
    }
}

AttachmentValue::Kind valueKindRead(FieldKind kind) {
    switch (kind) {
        case FieldKind::STRING:
        case FieldKind::HOSTNAME:
        case FieldKind::STRING_LIST:
            return AttachmentValue::STRING;
        case FieldKind::INT32:
        case FieldKind::INT64:
        case FieldKind::BOOL:
        case FieldKind::PORT:
        case FieldKind::DURATION:
            return AttachmentValue::INTEGER;
        case FieldKind::KEY_VALUES:
        case FieldKind::HEADERS:
        case FieldKind::KEY_VALUE:
            return AttachmentValue::KEY_VALUE;
        case FieldKind::HEADER_MAP:
        case FieldKind::SAMPLE:
            return AttachmentValue::OBJECT;
        case FieldKind::DOUBLE:
            return AttachmentValue::DOUBLE;
        case FieldKind::FLOAT:
            return AttachmentValue::FLOAT;
        case FieldKind::BYTES:
            return AttachmentValue::BYTE_ARRAY;
        case FieldKind::ANNOUNCEMENT:
            break;
    }
    return AttachmentValue::UNINITIALIZED;
}

bool AttachmentKind::isResolvable() const { return table_.hostnameFieldId != Attachment::NO_HOSTNAME_FIELD; }

}  // namespace correlation
