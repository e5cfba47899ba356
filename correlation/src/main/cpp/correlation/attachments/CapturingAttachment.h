// The base of the kinds that carry values a sensor captured at a method call
// (arguments, return value): the record of one typed value, how a value is
// taken from setField (the field id names the value's type) and how a record
// is written as a CapturedValue message. Created by the attachment pool
// through a kind; its operations run under the attachment's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

// The rows of the value types (ids 1 to 7); they carry no name of their own
// (getFieldName gives the id's decimal text) and are written by hand.
#define CAPTURED_VALUE_ROWS                                                                                          \
    {1, "1", FieldKind::BOOL, 0, 0, -1, -1, nullptr, 0}, {2, "2", FieldKind::INT32, 0, 0, -1, -1, nullptr, 0},       \
        {3, "3", FieldKind::INT64, 0, 0, -1, -1, nullptr, 0}, {4, "4", FieldKind::DOUBLE, 0, 0, -1, -1, nullptr, 0}, \
        {5, "5", FieldKind::STRING, 0, 0, -1, -1, nullptr, 0},                                                       \
        {6, "6", FieldKind::ANNOUNCEMENT, 0, 0, -1, -1, nullptr, 0}, {                                               \
        7, "7", FieldKind::FLOAT, 0, 0, -1, -1, nullptr, 0                                                           \
    }

class CapturingAttachment : public TableAttachment<Attachment> {
public:
    // Value types; also the field ids that pass them and the type on the wire.
    enum ValueType : int32_t {
        NO_VALUE = 0,
        BOOLEAN = 1,
        INT32 = 2,
        INT64 = 3,
        DOUBLE = 4,
        STRING = 5,
        WITHOUT_CONTENT = 6,
        FLOAT = 7,
    };

    // One captured value; the content member its type names holds it.
    struct CapturedValueEntry {
        int32_t type = NO_VALUE;
        int32_t argumentIndex = -1;
        // BOOLEAN (0 or 1), INT32 (sign-extended) and INT64.
        int64_t integer = 0;
        double floating = 0;
        float single = 0;
        // STRING: a copy of the value the entry owns.
        std::unique_ptr<util::HashableString> text;
    };

    // The value-type rows (ids 1 to 7) then the capture-control rows (ids 0
    // and 10); the return value uses the first VALUE_ROW_COUNT, and every
    // capturing kind's rows begin with them (CAPTURED_VALUE_ROWS).
    static const AttachmentFieldRow ROWS[];
    static constexpr uint16_t VALUE_ROW_COUNT = 7;
    static constexpr uint16_t ROW_COUNT = 9;

protected:
    // Requires: kind's first VALUE_ROW_COUNT rows are CAPTURED_VALUE_ROWS.
    explicit CapturingAttachment(const AttachmentKind& kind) : TableAttachment<Attachment>(kind) {}

    // Stores the value as type `type` into entry, replacing its content (and
    // releasing a string it owned). Throws std::invalid_argument for a type
    // outside 1 to 7, or a value not of the type's kind; entry then unchanged.
    void storeValue(CapturedValueEntry& entry, ATTACHMENT_FIELD_ID type, const AttachmentValue& value) const;
    // Writes entry into an open CapturedValue message.
    static void writeValue(const CapturedValueEntry& entry, AttachmentMessageEncoder& message);
};

}  // namespace correlation
