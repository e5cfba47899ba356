/*
 * Prepares a kind's static table for fast use: an index from field id to row, and for each tracked
 * row a set path and a write path. Plain strings and numbers get a direct path, while rows with
 * special rules go to GENERAL. All of it is computed once in the constructor and only read
 * afterwards.
 */
#include "correlation/attachments/AttachmentKind.h"

#include "correlation/detail/Attachment.h"

namespace correlation {

// The table header spells this default as a bare INT32_MIN; isResolvable compares against the
// constant, so the two must stay equal.
static_assert(AttachmentKindTable{}.hostnameFieldId == Attachment::NO_HOSTNAME_FIELD,
              "a kind is not resolvable by default");

namespace {

AttachmentKind::Path setPathOf(const AttachmentFieldRow& row) {
    // Refused rows, rows with another form or a late-field flag take the full way.
    if ((row.flags & FIELD_REFUSED) != 0 || row.otherForm >= 0 || row.lateFlag >= 0) {
        return AttachmentKind::Path::GENERAL;
    }
    switch (row.kind) {
        case FieldKind::STRING:
            return AttachmentKind::Path::STRING;
        case FieldKind::INT32:
            return AttachmentKind::Path::INT32;
        case FieldKind::INT64:
            return AttachmentKind::Path::INT64;
        case FieldKind::HOSTNAME:
            return AttachmentKind::Path::HOSTNAME;
        case FieldKind::PORT:
            return AttachmentKind::Path::PORT;
        // BOOL lands here because storing it must first reduce the integer to 0 or 1.
        default:
            return AttachmentKind::Path::GENERAL;
    }
}

AttachmentKind::Path writePathOf(const AttachmentFieldRow& row) {
    if (row.wireField == 0) return AttachmentKind::Path::SKIP;
    // These flags make writing depend on node end, a late flag or a sent mark, which a direct
    // write would not check.
    if ((row.flags & (FIELD_FINAL | FIELD_NEEDS_FLAG | FIELD_ONCE_PER_SET)) != 0) return AttachmentKind::Path::GENERAL;
    switch (row.kind) {
        case FieldKind::STRING:
            return AttachmentKind::Path::STRING;
        case FieldKind::INT32:
        case FieldKind::BOOL:
            return AttachmentKind::Path::INT32;
        case FieldKind::INT64:
            return AttachmentKind::Path::INT64;
        case FieldKind::HOSTNAME:
            return AttachmentKind::Path::HOSTNAME;
        default:
            return AttachmentKind::Path::GENERAL;
    }
}

}  // namespace

// Keeps a reference to the table, which must therefore outlive this object.
AttachmentKind::AttachmentKind(const AttachmentKindTable& table) : table_(table), alwaysResetRows_(0) {
    for (int8_t& entry : index_) entry = -1;
    for (int i = 0; i < table_.rows.count; ++i) {
        const AttachmentFieldRow& row = table_.rows[i];
        // Ids outside 0 to 127 are left to the linear search in rowOf.
        if (row.id >= 0 && row.id < INDEX_SIZE) index_[row.id] = static_cast<int8_t>(i);
        // Comes after the index entry so that rows from 64 on are still found; they have no path
        // slot or bit, and setPath and writePath answer GENERAL for them.
        if (i >= TRACKED_ROWS) continue;
        if (row.kind == FieldKind::HOSTNAME) alwaysResetRows_ |= uint64_t(1) << i;
        setPaths_[i] = setPathOf(row);
        writePaths_[i] = writePathOf(row);
    }
}

bool AttachmentKind::isResolvable() const { return table_.hostnameFieldId != Attachment::NO_HOSTNAME_FIELD; }

}  // namespace correlation
