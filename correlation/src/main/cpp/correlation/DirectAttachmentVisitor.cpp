/*
 * Opens an attachment on a path, writes its fields through the engine and releases the attachment
 * pointer at the end. create obtains the pointer, the setters pass it back with each field, and
 * the destructor returns it. The setters ignore the engine's result, so a field that could not be
 * written goes unnoticed by the caller.
 */
#include "correlation/DirectAttachmentVisitor.h"

#include <algorithm>

#include "correlation/AttachmentValue.h"
#include "correlation/Correlation.h"
#include "correlation/NoopAttachmentVisitor.h"
#include "util/HashableString.h"

namespace correlation {

namespace {
constexpr std::uint16_t CCSID_UTF8 = 1209;
}

// A negative limit becomes 0 before the cast; as an unsigned size it would be huge and
// setTruncatedString would cut nothing.
DirectAttachmentVisitor::DirectAttachmentVisitor(Correlation& correlation, Attachment* pointer,
                                                 std::int32_t truncationLimit)
    : correlation_(correlation),
      pointer_(pointer),
      truncationLimit_(static_cast<std::size_t>(std::max<std::int32_t>(truncationLimit, 0))) {}

// Pairs with getAttachmentPtr in create. Copying is deleted, so the pointer is released once.
DirectAttachmentVisitor::~DirectAttachmentVisitor() { static_cast<void>(correlation_.releaseAttachmentPtr(pointer_)); }

std::unique_ptr<AttachmentVisitor> DirectAttachmentVisitor::create(Correlation* correlation, HTessline path,
                                                                   SerialNo serialNo, ATTACHMENT_ID kind,
                                                                   std::int32_t truncationLimit) {
    if (correlation == nullptr || path == 0) return std::make_unique<NoopAttachmentVisitor>();
    // The handle comes first, then its direct pointer. If either is missing the caller still gets
    // a usable visitor and needs no null check.
    const HAttachment attachment = correlation->getAttachment(path, serialNo, kind, CURRENT_NODE);
    Attachment* pointer = attachment == 0 ? nullptr : correlation->getAttachmentPtr(path, attachment);
    if (pointer == nullptr) return std::make_unique<NoopAttachmentVisitor>();
    return std::make_unique<DirectAttachmentVisitor>(*correlation, pointer, truncationLimit);
}

AttachmentVisitor& DirectAttachmentVisitor::setInt(std::int32_t field, std::int32_t value) {
    static_cast<void>(correlation_.setDirectAttachmentField(pointer_, field, AttachmentValue::integer(value)));
    return *this;
}

AttachmentVisitor& DirectAttachmentVisitor::setString(std::int32_t field, const std::string& value) {
    util::HashableString cached;
    // keepText is false, so a text the cache takes is stored in the field as its id alone.
    correlation_.cacheString(cached, value.data(), value.size(), CCSID_UTF8,
                             static_cast<std::uint32_t>(truncationLimit_), false);
    static_cast<void>(correlation_.setDirectAttachmentField(pointer_, field, AttachmentValue::string(cached)));
    return *this;
}

// Bypasses the string cache: the text travels in the value with id 0. With a limit of 10, a text
// of 12 bytes keeps 10 and is marked truncated.
AttachmentVisitor& DirectAttachmentVisitor::setTruncatedString(std::int32_t field, const std::string& value) {
    const std::size_t length = std::min(value.size(), truncationLimit_);
    // The text is copied once, into the value.
    static_cast<void>(correlation_.setDirectAttachmentField(
        pointer_, field,
        AttachmentValue::string(util::HashableString(value.substr(0, length), CCSID_UTF8, 0, length < value.size()))));
    return *this;
}

}  // namespace correlation
