// A received tag that no link parser accepted (another vendor's tag, a link of
// another tenant or cluster): kept unchanged so that the callee's sub-path
// records what it received. Owned like every link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "correlation/Link.h"

namespace correlation {

class ForeignLink : public Link {
public:
    // Null for a null or empty text or a ccsid of 0.
    static std::unique_ptr<ForeignLink> fromString(const char* text, uint16_t ccsid);
    // Null for null bytes or a length of 0 or less.
    static std::unique_ptr<ForeignLink> fromBlob(const uint8_t* bytes, int32_t length);

    // Copies handle, creation time and ownership as well.
    std::unique_ptr<Link> clone() const override;
    bool hasServerId() const override { return false; }
    // Throws util::UnsupportedOperationException: the link names no server.
    int32_t getServerId() const override;
    static constexpr int32_t VERSION = 11;
    int32_t getVersion() const override { return VERSION; }
    // "ForeignLink[" string form up to its first zero byte "]".
    std::string describe() const override;
    bool isIgnored() const override { return false; }
    bool isForeign() const override { return true; }
    // The zlib CRC-32 of the tag bytes.
    uint64_t getHash() const override;
    // A text tag with its ccsid, or the bytes of a binary tag, as the parent;
    // nothing for a node.
    void fillProtostream(SubPathMetaDataMessageEncoder& encoder) const override;
    void fillProtostream(NodeMessageEncoder& encoder) const override;
    // The string form in its ccsid (getStringCcsid).
    void toString(util::HashableString& out) const override;

    // A text tag unchanged, a binary tag in lower-case hexadecimal.
    std::string formatString() const;
    // The ccsid of the string form: the tag's own, or 367 for a binary tag.
    uint16_t getStringCcsid() const;
    bool isBinary() const { return ccsid_ == 0; }
    // A copy of a binary tag (delete[]); null for a text tag. length receives the tag's size.
    uint8_t* toBlob(int32_t& length) const override;
    std::string describeParent() const override { return describe(); }
    std::string describeChild() const override { return "ForeignLink"; }

private:
    ForeignLink(std::string tag, uint16_t ccsid) : tag_(std::move(tag)), ccsid_(ccsid) {}

    std::string tag_;
    uint16_t ccsid_;  // 0: binary tag
};

}  // namespace correlation
