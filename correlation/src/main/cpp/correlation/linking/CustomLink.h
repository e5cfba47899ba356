// A link that carries an opaque custom tag (generic, or one that travels with
// an IBM MQ message) instead of a link text. Owned like every link; the tag
// bytes are shared with its clones and version 4 child links.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "correlation/Link.h"

namespace correlation {

class CustomLink : public Link {
public:
    enum : uint8_t { GENERIC = 0, IBMMQ = 1 };

    // Null for null bytes or a length of 0 or less; only the low 8 bits of the type are kept.
    static std::unique_ptr<CustomLink> fromBlob(int32_t type, const uint8_t* bytes, int32_t length);

    // Shares the tag and copies handle, creation time and ownership.
    std::unique_ptr<Link> clone() const override;
    bool hasServerId() const override { return false; }
    // Throws util::UnsupportedOperationException: the link names no server.
    int32_t getServerId() const override;
    static constexpr int32_t VERSION = 10;
    int32_t getVersion() const override { return VERSION; }
    // "CustomLink[" type name "," hexadecimal tag "]".
    std::string describe() const override;
    bool isIgnored() const override { return false; }
    uint64_t getHash() const override;
    std::shared_ptr<const std::string> getCustomTag() const override { return blob_; }
    int32_t getCustomTagType() const override { return type_; }
    // Built on first use. Not safe concurrently with other calls on this link.
    std::shared_ptr<const std::string> getTypedCustomTag() const override;
    // Appends one dispatching attribute: the key and the tag bytes.
    static void addTagAttribute(agent::communication::SendContext& context, DispatchingAttributeKey key,
                                std::string bytes);
    // The tag under the given key, under the MQ key for an MQ tag.
    void addTo(DispatchingAttributeKey key, agent::communication::SendContext& context) const override;
    // The tag and its type, as the parent and as a node's outgoing link.
    void fillProtostream(SubPathMetaDataMessageEncoder& encoder) const override;
    void fillProtostream(NodeMessageEncoder& encoder) const override;
    void toString(util::HashableString& out) const override;

    // The tag bytes in lower-case hexadecimal.
    std::string formatString() const;
    // A copy of the tag bytes that the caller releases with delete[].
    uint8_t* toBlob(int32_t& length) const override;
    std::string describeParent() const override { return describe(); }
    std::string describeChild() const override { return describe(); }

private:
    CustomLink(uint8_t type, std::shared_ptr<const std::string> blob) : blob_(std::move(blob)), type_(type) {}

    std::shared_ptr<const std::string> blob_;
    mutable std::shared_ptr<const std::string> typedTag_;
    uint8_t type_;
};

}  // namespace correlation
