/*
 * Defines the field rows shared by the capturing kinds and the two conversions around a captured
 * value. storeValue checks an incoming value against its row and fills an entry; writeValue later
 * turns that entry into wire fields chosen by its type. The entry is the only state that passes
 * between them.
 */
#include "correlation/attachments/CapturingAttachment.h"

#include <stdexcept>

namespace correlation {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow CapturingAttachment::ROWS[] = {
    CAPTURED_VALUE_ROWS,
    {0, "ATTACHMENT_CAPTURED_ARG_END_OF_VALUES", FieldKind::ANNOUNCEMENT, 0, 0, -1, -1, nullptr, 0},
    {10, "ATTACHMENT_CAPTURED_ARG_INDEX", FieldKind::INT32, 0, 0, -1, -1, nullptr, -1},
};
static_assert(sizeof(CapturingAttachment::ROWS) / sizeof(CapturingAttachment::ROWS[0]) ==
                  CapturingAttachment::ROW_COUNT,
              "the row count");

void CapturingAttachment::storeValue(CapturedValueEntry& entry, ATTACHMENT_FIELD_ID type,
                                     const AttachmentValue& value) const {
    if (type < BOOLEAN || type > FLOAT) {
        throw std::invalid_argument("unknown field in captured argument or return value attachment");
    }
    // The row of id n stands at position n - 1, so STRING (5) is checked against ROWS[4]; moving a
    // value row would check the wrong kind. This check and the string copy come before the first
    // change to entry, because both may throw and entry must then keep its old value.
    checkValueKind(ROWS[type - 1], value);
    std::unique_ptr<util::HashableString> text;
    if (type == STRING) text.reset(new util::HashableString(value.getString()));
    entry.integer = 0;
    entry.floating = 0;
    entry.single = 0;
    switch (type) {
        case BOOLEAN:
            entry.integer = value.getInteger() != 0 ? 1 : 0;
            break;
        case INT32:
            entry.integer = static_cast<int32_t>(value.getInteger());
            break;
        case INT64:
            entry.integer = value.getInteger();
            break;
        case DOUBLE:
            entry.floating = value.getDouble();
            break;
        case FLOAT:
            entry.single = value.getFloat();
            break;
        default:
            break;
    }
    entry.text = std::move(text);
    entry.type = type;
}

void CapturingAttachment::writeValue(const CapturedValueEntry& entry, AttachmentMessageEncoder& message) {
    if (entry.argumentIndex != -1) message.putInt32(5, entry.argumentIndex);
    // A type outside 1 to 7, or a STRING without text, ends here, after the argument index.
    // WITHOUT_CONTENT passes and writes its type alone, since no case below matches it.
    if (entry.type < BOOLEAN || entry.type > FLOAT || (entry.type == STRING && !entry.text)) return;
    message.putInt32(1, entry.type);
    switch (entry.type) {
        case BOOLEAN:
        case INT32:
        case INT64:
            message.putInt64(2, entry.integer);
            break;
        case DOUBLE:
            message.putDouble(3, entry.floating);
            break;
        case STRING:
            message.putHashableString(4, *entry.text);
            break;
        case FLOAT:
            message.putFloat(6, entry.single);
            break;
        default:
            break;
    }
}

}  // namespace correlation
