/*
 * Holds a tag byte for byte and lets ccsid_ tell its two kinds apart: 0 means binary, any other
 * value is the character set of a text. The two factories set up this distinction, and the output
 * methods branch on isBinary. Text leaves unchanged together with its ccsid, whereas binary data
 * leaves as raw bytes or as hexadecimal.
 */
#include "correlation/linking/ForeignLink.h"

#include <cstring>

#include <zlib.h>

#include "correlation/detail/SubPathMetaDataMessageEncoder.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/Ccsid.h"
#include "util/HashableString.h"
#include "util/HexDigit.h"
#include "util/UnsupportedOperationException.h"

namespace correlation {

std::unique_ptr<ForeignLink> ForeignLink::fromString(const char* text, uint16_t ccsid) {
    // An invalid ccsid is refused because the link would otherwise count as binary from then on.
    if (text == nullptr || *text == '\0' || ccsid == util::ccsid::CCSID_INVALID) return nullptr;
    return std::unique_ptr<ForeignLink>(new ForeignLink(std::string(text), ccsid));
}

std::unique_ptr<ForeignLink> ForeignLink::fromBlob(const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length <= 0) return nullptr;
    return std::unique_ptr<ForeignLink>(new ForeignLink(
        std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)), util::ccsid::CCSID_INVALID));
}

std::unique_ptr<Link> ForeignLink::clone() const {
    std::unique_ptr<ForeignLink> copy(new ForeignLink(tag_, ccsid_));
    copy->copyLinkState(*this);
    return copy;
}

std::string ForeignLink::describe() const {
    const std::string text = formatString();
    return "ForeignLink[" + std::string(text.c_str()) + "]";
}

// The inner call yields the CRC start value and the outer one runs it over the tag. The ccsid is
// not included, so equal bytes hash alike as text and as binary.
uint64_t ForeignLink::getHash() const {
    // zlib's table is built thread-safely, unlike a table filled lazily here.
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(tag_.data()), static_cast<uInt>(tag_.size()));
    return static_cast<uint64_t>(crc & 0xffffffffu);
}

void ForeignLink::fillProtostream(SubPathMetaDataMessageEncoder& encoder) const {
    if (isBinary()) {
        encoder.encoder.writeForeignTagBytes(tag_.data(), tag_.size());
        return;
    }
    protostream::protocols::dispatching::StringEncoder text = encoder.encoder.startForeignTagString();
    // The text is not converted, so its ccsid has to travel with it. fromString copied up to the
    // first zero byte, which makes strlen equal to the tag's size.
    text.writeCcsid(ccsid_).writeValue(tag_.data(), std::strlen(tag_.c_str()));
    text.finish();
}

void ForeignLink::fillProtostream(NodeMessageEncoder&) const {}

void ForeignLink::toString(util::HashableString& out) const {
    out = util::HashableString(formatString(), getStringCcsid());
}

std::string ForeignLink::formatString() const {
    if (!isBinary()) return tag_;
    std::string text;
    util::appendLowerHex(text, tag_.data(), tag_.size());
    return text;
}

uint16_t ForeignLink::getStringCcsid() const { return isBinary() ? util::ccsid::CCSID_ASCII7 : ccsid_; }

uint8_t* ForeignLink::toBlob(int32_t& length) const {
    // Set for a text tag too, although the result is then null: callers must test the pointer, not
    // the length.
    length = static_cast<int32_t>(tag_.size());
    if (!isBinary()) return nullptr;
    uint8_t* bytes = new uint8_t[tag_.size()];
    std::memcpy(bytes, tag_.data(), tag_.size());
    return bytes;
}

int32_t ForeignLink::getServerId() const {
    throw util::UnsupportedOperationException("ForeignLink doesn't provide a server ID");
}

}  // namespace correlation
