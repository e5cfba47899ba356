// An attachment run from its kind's table (AttachmentKind): field setting with
// the value-kind check, the header-form rules and the late-field rule; field
// names; the message written in the table's order with the send-once reset;
// the log text; the sampling key. Base is Attachment or
// HostnameResolvableAttachment. A kind's class derives from it only for what
// its table cannot say (custom write steps, extra operations). Created by the
// attachment pool; its operations run under the attachment's lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "correlation/AttachmentValue.h"
#include "correlation/attachments/AttachmentKind.h"
#include "correlation/attachments/AttachmentMessageEncoder.h"
#include "correlation/attachments/HeaderMap.h"
#include "correlation/attachments/HostnameResolvableAttachment.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/StringHash.h"
#include "util/BlockStock.h"

namespace correlation {

template <class Base>
class TableAttachment : public Base {
public:
    // Requires: kind outlives the attachment (the kinds are static).
    explicit TableAttachment(const AttachmentKind& kind);
    ~TableAttachment() override;

    // Also true when the node has ended and a final field or the IP container
    // still waits: what waits for the end of the node is never skipped.
    bool hasContent(const NodeMessageEncoder& encoder) const override;
    bool isEntryOnly() const override { return kind_.table().entryOnly; }
    const char* getName() const override { return kind_.table().name; }
    ATTACHMENT_ID getId() const override { return kind_.table().id; }
    bool requiresFinishedNode() const override { return kind_.table().requiresFinishedNode; }
    std::string getFieldName(ATTACHMENT_FIELD_ID id) const override;
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    void fillProtostream(NodeMessageEncoder& encoder) override;
    bool toString(Correlation& correlation, std::ostream& out) const override;
    uint64_t getSamplingKey(Correlation& correlation) override;
    uint64_t getAggregationHash(Correlation& correlation) override;

    // What one field holds.
    struct Slot {
        util::HashableString text;
        int64_t number = 0;
        // Ever set (numbers), started (lists and maps).
        bool set = false;
        // Written since the last setField (FIELD_ONCE_PER_SET rows).
        bool sent = false;
        // A BYTES field's bytes.
        std::string bytes;
        std::unique_ptr<HeaderMap> map;
        std::unique_ptr<std::vector<util::HashableString>> list;

        // The table is made with its attachment: its block is kept for reuse too.
        static void* operator new[](std::size_t size) { return util::BlockStock::take(size); }
        static void operator delete[](void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }
    };
    const Slot& slotOf(ATTACHMENT_FIELD_ID id) const { return slots_[kind_.rowOf(id)]; }
    bool isLateFlagSet(int flag) const { return (lateFlags_ & (1u << flag)) != 0; }
    // Set from the start of the first write on.
    bool isSent() const { return sent_; }

protected:
    // The slot to change; its row is reset after the next write.
    Slot& slotOf(ATTACHMENT_FIELD_ID id) {
        const int index = kind_.rowOf(id);
        markChanged(index);
        return slots_[index];
    }
    // The late-field rule: once sent, a field whose flag was neither set nor
    // announced is refused (std::invalid_argument); otherwise the flag is set.
    void markFieldSet(ATTACHMENT_FIELD_ID id, int flag);
    // A kind's own write step (CUSTOM_STEP and below).
    virtual void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder);
    // Throws std::invalid_argument when the value is not of the kind the row reads.
    void checkValueKind(const AttachmentFieldRow& row, const AttachmentValue& value) const;
    const AttachmentKind& getKind() const { return kind_; }
    // A field's word in a hash: a string's (or host name's) hash, stored or
    // else computed; a number (or the port) sign-extended.
    uint64_t wordOf(int index) const;
    // A field's plain text for dumps: a string as the engine resolves it
    // (cached text, "<null>", "<empty>"), a number in decimal.
    std::string plainValueOf(Correlation& correlation, int index) const;
    // The dump of one field the kind accepts: its name, ": '", its plain text
    // and "'"; false (nothing written) for any other id.
    bool dumpRow(Correlation& correlation, ATTACHMENT_FIELD_ID id, std::ostream& out) const;
    // The plain log text: " Log(", the plain texts of all rows in row order
    // separated by commas, ")".
    void writePlainLog(Correlation& correlation, std::ostream& out) const;

private:
    void markChanged(int index) {
        if (index < AttachmentKind::TRACKED_ROWS) changedRows_ |= uint64_t(1) << index;
    }
    // setField of every row the plain ways do not take, by all of its rules
    // (out of line, so that the plain ways stay short).
    __attribute__((noinline)) void setFieldByRules(ATTACHMENT_FIELD_ID id, int index, const AttachmentValue& value);
    [[noreturn]] void throwRefusedKind(const AttachmentFieldRow& row, const AttachmentValue& value) const;
    void checkForm(const AttachmentFieldRow& row) const;
    void checkLate(const AttachmentFieldRow& row) const;
    [[noreturn]] void throwTooLate(ATTACHMENT_FIELD_ID id) const;
    void store(const AttachmentFieldRow& row, Slot& slot, const AttachmentValue& value);
    // Whether a number row's value goes out, by the row's write rule.
    static bool isNumberDue(const AttachmentFieldRow& row, const Slot& slot) {
        if ((row.flags & FIELD_ALWAYS) != 0) return true;
        if ((row.flags & FIELD_NOT_NEGATIVE) != 0) return slot.number >= 0;
        if ((row.flags & FIELD_FROM_UNSET) != 0) return slot.number >= row.unset;
        if ((row.flags & FIELD_WHEN_TRUE) != 0) return slot.number != 0;
        if ((row.flags & FIELD_WHEN_SET) != 0) return slot.set;
        return slot.number != row.unset;
    }
    void writeRow(int index, AttachmentMessageEncoder& message, const NodeMessageEncoder& encoder);
    void writeValue(const AttachmentFieldRow& row, const Slot& slot, AttachmentMessageEncoder& message);
    void writeEntries(const HeaderMap& map, int32_t field, bool keyValue, AttachmentMessageEncoder& message);
    // false when the row keeps its value (kept, or final and the node still runs).
    bool reset(int index, bool finished);
    [[nodiscard]] bool waitsForFinishedNode() const;

    const AttachmentKind& kind_;
    std::unique_ptr<Slot[]> slots_;
    // The rows that may differ from their reset state (a bit per row, as far
    // as the kind tracks its rows): only these are reset after a write.
    uint64_t changedRows_;
    uint32_t lateFlags_;
    bool sent_;
};

template <>
TableAttachment<Attachment>::TableAttachment(const AttachmentKind& kind);
template <>
TableAttachment<HostnameResolvableAttachment>::TableAttachment(const AttachmentKind& kind);

extern template class TableAttachment<Attachment>;
extern template class TableAttachment<HostnameResolvableAttachment>;

}  // namespace correlation
