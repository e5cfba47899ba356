/*
 * Collects the attributes of a service call and writes them when the node has ended. An id and a
 * creator wait in pendingId_ and pendingCreator_ until a value arrives; setField then joins the
 * three into one entry, and fillProtostream writes the whole list.
 */
#include "correlation/attachments/ServiceCallAttributesAttachment.h"

#include "correlation/attachments/NodeMessageEncoder.h"

namespace correlation {

namespace {

// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow ROWS[] = {
    CAPTURED_VALUE_ROWS,
    {100, "SERVICECALLATTRIBUTES_SERVICECALLATTRIBUTES_ATTRIBUTE_ID", FieldKind::STRING, 0, 0, -1, -1, nullptr, 0},
    {101, "SERVICECALLATTRIBUTES_SERVICECALLATTRIBUTES_ATTRIBUTE_CREATOR", FieldKind::INT32, 0, 0, -1, -1, nullptr, -1},
};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = 35;
    kind.name = "ServiceCallAttributesAttachment";
    kind.requiresFinishedNode = true;
    kind.nodeMessageField = 34;
    kind.rows = ROWS;
    kind.logTail = "no logging of attributeIds yet";
    return kind;
}();

}  // namespace

const AttachmentKind& ServiceCallAttributesAttachment::kind() { return kindOf<TABLE>(); }

// Example: id "a", creator 5 and then a value give the entry {a, 5, value}. A second value with no
// new id gets an empty id and creator -1, because the pending pair is cleared after each entry.
void ServiceCallAttributesAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    if (id == ATTRIBUTE_ID || id == ATTRIBUTE_CREATOR) {
        checkValueKind(getKind().row(getKind().rowOf(id)), value);
        if (id == ATTRIBUTE_ID) {
            pendingId_ = value.getString();
        } else {
            pendingCreator_ = static_cast<int32_t>(value.getInteger());
        }
        return;
    }
    Attribute attribute;
    // Stored into a local entry first, so that a refused value leaves the list and the pending
    // pair untouched.
    storeValue(attribute.value, id, value);
    attribute.id = pendingId_;
    attribute.creator = pendingCreator_;
    attributes_.push_back(std::move(attribute));
    pendingId_ = util::HashableString();
    pendingCreator_ = -1;
}

void ServiceCallAttributesAttachment::fillProtostream(NodeMessageEncoder& encoder) {
    if (!encoder.finished) return;
    AttachmentMessageEncoder message(*encoder.nodeMessage, getKind().table().nodeMessageField);
    // Last first, so that the wire reads them in arrival order.
    for (size_t i = attributes_.size(); i > 0; --i) {
        const Attribute& attribute = attributes_[i - 1];
        AttachmentMessageEncoder entry = message.start(1);
        entry.putHashableString(1, attribute.id);
        AttachmentMessageEncoder value = entry.start(2);
        writeValue(attribute.value, value);
        value.finish();
        // -1 stands for no creator, and the field is then left out.
        if (attribute.creator >= 0) entry.putInt32(3, attribute.creator);
        entry.finish();
    }
    message.finish();
}

}  // namespace correlation
