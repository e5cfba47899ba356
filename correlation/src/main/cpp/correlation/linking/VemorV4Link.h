// A version 4 trace link: version 3 with a custom tag (type byte and tag bytes)
// that a path received and passes on to every call it makes, carried as a
// checksummed TLV payload behind the fields. Problems in a received payload are
// collected as the link's parsing error instead of refusing the link. Owned like
// every link; the custom tag is shared with clones and child links.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "correlation/linking/VemorLink.h"
#include "util/tlv/IDataHolder.h"

namespace correlation {

class VemorV4Link : public VemorLink, private util::tlv::IDataHolder {
public:
    // The payload limits: longer payloads are left unread (a parsing error).
    static constexpr size_t kMaxTextPayload = 32768;
    static constexpr size_t kMaxBinaryPayload = 16384;
    // customTagType of fromString: none.
    static constexpr uint8_t kNoCustomTagType = 0xff;

    // The custom tag comes from the incoming link: a version 4 link's tag, or a
    // custom link's typed tag.
    static std::unique_ptr<VemorV4Link> createOutgoing(const LinkProperties& properties, int32_t linkId,
                                                       int32_t pathInfo, const Link* parent);
    // Null when the text is not a version 4 link of the own tenant and cluster;
    // throws util::IllegalArgumentException for a malformed or invalid link. A
    // customTagType other than 0xff goes in front of a parsed custom tag.
    static std::unique_ptr<VemorV4Link> fromString(int32_t tenantId, int32_t clusterId, const char* text,
                                                   uint8_t customTagType = kNoCustomTagType);
    static std::unique_ptr<VemorV4Link> fromBlob(int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                                 int32_t length);

    // Shares the custom tag; the parsing error stays behind.
    std::unique_ptr<Link> clone() const override;
    int32_t getPathInfo() const override { return record_.pathInfo; }
    const char* getParsingError() const override { return parsingError_.empty() ? nullptr : parsingError_.c_str(); }
    std::shared_ptr<const std::string> getCustomTag() const override { return customTag_; }
    // For INCOMING_CUSTOM_TAG only: the tag behind its type byte, under the MQ
    // key for an MQ tag.
    void addTo(DispatchingAttributeKey key, agent::communication::SendContext& context) const override;

    // The fields and, with a non-empty custom tag, the TLV text.
    std::string formatString() const override;
    // 32 bytes plus the TLV bytes of a non-empty custom tag (delete[]).
    uint8_t* toBlob(int32_t& length) const override;

private:
    explicit VemorV4Link(const VemorLinkRecord& record) : VemorLink(kVemorLinkV4, record) {}

    std::string* getStringTarget(uint32_t id) override;
    int64_t* getIntTarget(uint32_t id) override;
    void addParsingError(const std::string& message);
    // Moves a tag filled by the TLV reader into the shared custom tag; a tag
    // shorter than minimum is refused as a parsing error, so that no later
    // step (the dispatching attribute) meets a tag without type or bytes.
    void publishParsedTag(size_t minimum);

    std::shared_ptr<const std::string> customTag_;
    std::string parsedTag_;  // the TLV reader's target
    bool tagParsed_ = false;
    std::string parsingError_;
};

}  // namespace correlation
