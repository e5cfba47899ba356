/*
 * Creates, parses and serializes version 4 links, whose custom tag travels as a checksummed TLV
 * entry behind the fixed fields. When reading, the base class parses the fields first; then the
 * link itself serves as the serializer's data holder: getStringTarget hands out parsedTag_, and
 * publishParsedTag moves the filled buffer into customTag_. Exceptions from reading the payload
 * end up in parsingError_, so the link with its fields survives. When writing, the fields come
 * first and the serializer appends the tag entry, which is left out for a missing or empty tag.
 */
#include "correlation/linking/VemorV4Link.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "correlation/linking/CustomLink.h"
#include "util/tlv/AsciiSerializer.h"
#include "util/tlv/BinarySerializer.h"

namespace correlation {

namespace {

// The one TLV entry of the payload.
constexpr uint32_t kCustomTagEntry = 1;

}  // namespace

std::unique_ptr<VemorV4Link> VemorV4Link::createOutgoing(const LinkProperties& properties, int32_t linkId,
                                                         int32_t pathInfo, const Link* parent) {
    VemorLinkRecord record = outgoingRecord(4, properties, linkId);
    record.pathInfo = pathInfo;
    std::unique_ptr<VemorV4Link> link(new VemorV4Link(record));
    // Only these two parent versions hand on a tag; with another parent or none the new link
    // starts without one. Assigning the pointer shares the string instead of copying its bytes.
    if (parent != nullptr) {
        if (parent->getVersion() == 4) {
            link->customTag_ = parent->getCustomTag();
        } else if (parent->getVersion() == 10) {
            link->customTag_ = parent->getTypedCustomTag();
        }
    }
    return link;
}

std::unique_ptr<VemorV4Link> VemorV4Link::fromString(int32_t tenantId, int32_t clusterId, const char* text,
                                                     uint8_t customTagType) {
    VemorLinkRecord record;
    size_t payloadOffset = kNoPayload;
    if (!parseVemorText(kVemorLinkV4, tenantId, clusterId, text, record, &payloadOffset)) return nullptr;
    std::unique_ptr<VemorV4Link> link(new VemorV4Link(record));
    if (payloadOffset != kNoPayload) {
        // The payload is read from the text itself, beyond the parsed copy's limit.
        const char* payload = text + payloadOffset;
        const size_t length = std::strlen(payload);
        // The length check throws inside the try on purpose: an oversized payload takes the same
        // way into the parsing error as a malformed one, and the fields already read stay usable.
        try {
            if (length > kMaxTextPayload) {
                throw std::length_error("CorvalineV4Link(string) too large: " + std::to_string(length) +
                                        " bytes, but max is " + std::to_string(kMaxTextPayload));
            }
            util::tlv::AsciiSerializer serializer;
            serializer.parse(payload, length, *link);
        } catch (const std::exception& e) {
            link->addParsingError(e.what());
        }
        // With a type to put in front, the parsed tag is the bare tag bytes.
        link->publishParsedTag(customTagType == kNoCustomTagType ? 2 : 1);
    }
    // Adds the type byte only to a tag that passed publishParsedTag. With customTagType 5 and the
    // parsed bytes "abc" the result is four bytes, 5 followed by "abc". A one-byte tag, accepted
    // above with minimum 1, becomes two bytes, which is the least addTo needs.
    if (link->customTag_ && customTagType != kNoCustomTagType) {
        std::string typed;
        typed.reserve(link->customTag_->size() + 1);
        typed.push_back(static_cast<char>(customTagType));
        typed.append(*link->customTag_);
        link->customTag_ = std::make_shared<const std::string>(std::move(typed));
    }
    return link;
}

std::unique_ptr<VemorV4Link> VemorV4Link::fromBlob(int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                                   int32_t length) {
    VemorLinkRecord record;
    if (!parseVemorBlob(kVemorLinkV4, tenantId, clusterId, bytes, length, record)) return nullptr;
    std::unique_ptr<VemorV4Link> link(new VemorV4Link(record));
    // The subtraction is unsigned, so it relies on parseVemorBlob having accepted only blobs that
    // hold all the fixed fields; a smaller length would wrap to a huge value. With 32 bytes of
    // fields, a 42-byte blob leaves a payload of 10.
    const size_t payloadLength = static_cast<size_t>(length) - static_cast<size_t>(kVemorLinkV4.byteLength);
    try {
        if (payloadLength > kMaxBinaryPayload) {
            throw std::length_error("CorvalineV4Link(binary) too large: " + std::to_string(payloadLength) +
                                    " bytes, but max is " + std::to_string(kMaxBinaryPayload));
        }
        // A blob that ends after the fixed fields is a valid link without a tag, not a parsing
        // error.
        if (payloadLength > 0) {
            util::tlv::BinarySerializer serializer;
            serializer.parse(reinterpret_cast<const char*>(bytes) + kVemorLinkV4.byteLength, payloadLength, *link);
        }
    } catch (const std::exception& e) {
        link->addParsingError(e.what());
    }
    link->publishParsedTag(2);
    return link;
}

std::unique_ptr<Link> VemorV4Link::clone() const {
    std::unique_ptr<VemorV4Link> copy(new VemorV4Link(record_));
    // Sharing is enough because the string is const: a link changes its tag by pointing to a new
    // string, so the other holders are unaffected.
    copy->customTag_ = customTag_;
    return copy;
}

void VemorV4Link::addTo(DispatchingAttributeKey key, agent::communication::SendContext& context) const {
    // Parsed tags are at least 2 bytes long (publishParsedTag); a shorter one
    // from elsewhere is skipped rather than losing the sub-path.
    if (key != INCOMING_CUSTOM_TAG || !customTag_ || customTag_->size() < 2) return;
    // The cast matters where char is signed: a type byte of 0x80 or above would otherwise compare
    // as a negative number.
    const bool mq = static_cast<uint8_t>((*customTag_)[0]) == CustomLink::IBMMQ;
    CustomLink::addTagAttribute(context, mq ? INCOMING_MQ_CUSTOM_TAG : INCOMING_CUSTOM_TAG, customTag_->substr(1));
}

std::string VemorV4Link::formatString() const {
    std::string text = VemorLink::formatString();
    if (customTag_ && !customTag_->empty()) {
        util::tlv::AsciiSerializer serializer;
        // The serializer appends to text itself. The entry has to be written between beginChecksum
        // and endChecksum to be covered by the checksum.
        serializer.beginChecksum(text);
        serializer.writeString(kCustomTagEntry, *customTag_);
        serializer.endChecksum();
    }
    return text;
}

uint8_t* VemorV4Link::toBlob(int32_t& length) const {
    // The string serves as a growing buffer: it starts at the size of the fixed fields, which are
    // written in place, and the serializer then appends behind them. The final size is known only
    // afterwards, hence the copy into the array that the caller owns.
    std::string bytes(static_cast<size_t>(kVemorLinkV4.byteLength), '\0');
    writeVemorBlob(kVemorLinkV4, record_, reinterpret_cast<uint8_t*>(&bytes[0]));
    if (customTag_ && !customTag_->empty()) {
        util::tlv::BinarySerializer serializer;
        serializer.beginChecksum(bytes);
        serializer.writeString(kCustomTagEntry, *customTag_);
        serializer.endChecksum();
    }
    uint8_t* out = new uint8_t[bytes.size()];
    std::memcpy(out, bytes.data(), bytes.size());
    length = static_cast<int32_t>(bytes.size());
    return out;
}

std::string* VemorV4Link::getStringTarget(uint32_t id) {
    if (id == kCustomTagEntry) {
        // Clearing first makes a repeated entry replace the earlier one. The flag records that a
        // tag entry was present, so that an empty tag can be told from none.
        parsedTag_.clear();
        tagParsed_ = true;
        return &parsedTag_;
    }
    addParsingError("STRING: unsupported tag-id " + std::to_string(id));
    return nullptr;
}

int64_t* VemorV4Link::getIntTarget(uint32_t id) {
    addParsingError("INT: unsupported tag-id " + std::to_string(id));
    return nullptr;
}

void VemorV4Link::addParsingError(const std::string& message) {
    // Several problems can come from one payload; they are joined by commas in the order they
    // occurred.
    if (!parsingError_.empty()) parsingError_ += ",";
    parsingError_ += message;
}

void VemorV4Link::publishParsedTag(size_t minimum) {
    if (!tagParsed_) return;
    // Resetting the flag lets each parsed tag be published at most once. The moved-from buffer is
    // cleared by getStringTarget before it is used again.
    tagParsed_ = false;
    if (parsedTag_.size() < minimum) {
        addParsingError("CorvalineV4Link custom tag too short: " + std::to_string(parsedTag_.size()) + " bytes");
        return;
    }
    customTag_ = std::make_shared<const std::string>(std::move(parsedTag_));
}

}  // namespace correlation
