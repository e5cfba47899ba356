/*
 * Keeps a tag as uninterpreted bytes plus a one-byte type and turns it into the shapes its
 * consumers need: hexadecimal text, a raw or type-prefixed copy, a send attribute and protostream
 * fields. Links start in fromBlob, which refuses empty input, so the other methods read blob_
 * without testing it. The bytes are immutable and shared with clones, while the type-prefixed form
 * is built from them on demand and cached in the link.
 */
#include "correlation/linking/CustomLink.h"

#include <cstring>

#include "agent/communication/SendContext.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/SubPathMetaDataMessageEncoder.h"
#include "correlation/linking/LinkFields.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/Ccsid.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"
#include "util/HexDigit.h"
#include "util/UnsupportedOperationException.h"

namespace correlation {

std::unique_ptr<CustomLink> CustomLink::fromBlob(int32_t type, const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length <= 0) return nullptr;
    // The narrowing decides the behaviour later on: a type of 257 is stored as 1 and is then
    // handled as IBMMQ.
    return std::unique_ptr<CustomLink>(new CustomLink(
        static_cast<uint8_t>(type),
        std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length))));
}

std::unique_ptr<Link> CustomLink::clone() const {
    std::unique_ptr<CustomLink> copy(new CustomLink(type_, blob_));
    // A typed form that was already built stays valid for the copy, because tag and type are the
    // same.
    copy->typedTag_ = typedTag_;
    copy->copyLinkState(*this);
    return copy;
}

std::string CustomLink::describe() const {
    const char* typeName = type_ == GENERIC ? "GENERIC" : type_ == IBMMQ ? "IBMMQ" : "NOTYPE";
    return std::string("CustomLink[") + typeName + "," + formatString() + "]";
}

// The type is left out, so a generic and an MQ tag with equal bytes have the same hash.
uint64_t CustomLink::getHash() const { return util::hashBytes(blob_->data(), blob_->size(), util::kHashBytesSeed); }

void CustomLink::addTo(DispatchingAttributeKey key, agent::communication::SendContext& context) const {
    // Only the two custom tag keys have an MQ counterpart; any other key passes through unchanged,
    // even for an MQ tag.
    DispatchingAttributeKey mapped = key;
    if (type_ == IBMMQ && key == INCOMING_CUSTOM_TAG) mapped = INCOMING_MQ_CUSTOM_TAG;
    if (type_ == IBMMQ && key == OUTGOING_CUSTOM_TAG) mapped = OUTGOING_MQ_CUSTOM_TAG;
    addTagAttribute(context, mapped, *blob_);
}

void CustomLink::addTagAttribute(agent::communication::SendContext& context, DispatchingAttributeKey key,
                                 std::string bytes) {
    context.attributes.emplace_back();
    agent::communication::SendContext::Attribute& attribute = context.attributes.back();
    attribute.key.emplace<agent::communication::AttributeKey>(key);
    attribute.value.emplace<std::string>(std::move(bytes));
}

void CustomLink::fillProtostream(SubPathMetaDataMessageEncoder& encoder) const {
    encoder.encoder.writeParentCustomTag(blob_->data(), blob_->size()).writeParentCustomTagType(type_);
}

void CustomLink::fillProtostream(NodeMessageEncoder& encoder) const {
    encoder.nodeMessage->writeBytes(kNodeCustomTagField, blob_->data(), blob_->size());
    encoder.nodeMessage->writeInt32(kNodeCustomTagTypeField, type_);
}

void CustomLink::toString(util::HashableString& out) const {
    out = util::HashableString(formatString(), util::ccsid::CCSID_ASCII7);
}

// Puts the type byte in front of the tag: type 1 with bytes ab cd gives 01 ab cd. The result
// shares ownership, so it may outlive the link.
std::shared_ptr<const std::string> CustomLink::getTypedCustomTag() const {
    if (!typedTag_) {
        std::string typed;
        typed.reserve(blob_->size() + 1);
        typed.push_back(static_cast<char>(type_));
        typed.append(*blob_);
        typedTag_ = std::make_shared<const std::string>(std::move(typed));
    }
    return typedTag_;
}

std::string CustomLink::formatString() const {
    std::string text;
    util::appendLowerHex(text, blob_->data(), blob_->size());
    return text;
}

uint8_t* CustomLink::toBlob(int32_t& length) const {
    length = static_cast<int32_t>(blob_->size());
    uint8_t* bytes = new uint8_t[blob_->size()];
    std::memcpy(bytes, blob_->data(), blob_->size());
    return bytes;
}

int32_t CustomLink::getServerId() const {
    // hasServerId returns false for this class, so a caller that asks it first does not get here.
    throw util::UnsupportedOperationException("CustomLink doesn't provide a server ID");
}

}  // namespace correlation
