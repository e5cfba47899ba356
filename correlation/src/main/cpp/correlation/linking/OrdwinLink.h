// The classic-format trace link (version 1), used instead of the agent's own
// link versions in classic-product mode: seven 32-bit fields naming the
// calling agent and sub-path, the hop count and the trace's entry point; a tag
// of another server becomes a cross-server parent. Created by its parsers or
// for an outgoing call; owned like every link by one owner at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "correlation/Link.h"
#include "correlation/linking/VemorLink.h"
#include "correlation/linking/VemorLinkRecord.h"

namespace correlation {

class OrdwinLink : public Link {
public:
    static constexpr uint8_t RECORD_SIZE = 30;
    // Mode flag of a path that is not recorded; the agent writes these two modes.
    static constexpr int32_t MODE_BLOCKED_BIT = 4;
    static constexpr int32_t MODE_RECORDED = 3;
    static constexpr int32_t MODE_IGNORED = 5;

    // The tag as it travels (the byte form holds these fields in this order).
    struct Record {
        uint8_t version = 1;
        uint8_t size = RECORD_SIZE;
        int32_t serverId = 0;
        int32_t agentId = 0;
        int32_t tagId = 0;
        int32_t hopCount = 0;
        int32_t entryAgentId = 0;
        int32_t entryTagId = 0;
        int32_t modePathBlocked = 0;
    };

    // serverId is the receiving side's id; a record of another server gets mode 3.
    OrdwinLink(int32_t serverId, const Record& record);
    // A version 1 record of the seven values; the link's server id is the record's.
    OrdwinLink(int32_t serverId, int32_t agentId, int32_t tagId, int32_t hopCount, int32_t entryAgentId,
               int32_t entryTagId, int32_t modePathBlocked);

    // Null when the text is not "FW" with version 1 (low 8 bits); throws
    // util::IllegalArgumentException for a null, malformed or invalid tag.
    // Reads at most the first 127 characters.
    static std::unique_ptr<OrdwinLink> fromString(int32_t serverId, const char* text);
    // Null for null bytes, a length other than 30 or a first byte other than 1;
    // throws util::IllegalArgumentException for another size byte or an invalid tag.
    static std::unique_ptr<OrdwinLink> fromBlob(int32_t serverId, const uint8_t* bytes, int32_t length);
    // Throws util::IllegalArgumentException naming every invalid field.
    static std::unique_ptr<OrdwinLink> validate(int32_t serverId, const Record& record);
    // The tag of an outgoing call; a classic parent passes on its entry point and mode.
    static std::unique_ptr<OrdwinLink> createOutgoing(const LinkProperties& properties, int32_t hopCount, bool ignored,
                                                      const Link* parent);

    std::unique_ptr<Link> clone() const override {
        return std::unique_ptr<OrdwinLink>(new OrdwinLink(serverId_, record_));
    }
    int32_t getVersion() const override { return 1; }
    std::string describe() const override { return "OrdwinLink[" + formatString() + "]"; }
    int32_t getAgentId() const override { return record_.agentId; }
    bool hasServerId() const override { return true; }
    int32_t getServerId() const override { return serverId_; }
    bool isIgnored() const override { return (record_.modePathBlocked & MODE_BLOCKED_BIT) != 0; }
    int32_t getLinkId() const override { return record_.hopCount; }
    void setLinkId(int32_t linkId) override { record_.hopCount = linkId; }
    uint64_t getHash() const override;
    int32_t getLinkIdOfTag() const override { return linkIdOfTag(record_.tagId, record_.hopCount); }
    // The parent fields, or the cross-server parent fields for a tag of another server.
    void fillProtostream(SubPathMetaDataMessageEncoder& encoder) const override;
    void fillProtostream(NodeMessageEncoder& encoder) const override;
    // Requires: the tag is of this server (util::IllegalStateException "data.serverId == serverId").
    void toString(util::HashableString& out) const override;
    // The 30-byte form (delete[]). Requires: as toString.
    uint8_t* toBlob(int32_t& length) const override;
    std::string describeParent() const override;
    std::string describeChild() const override;

    // The string form, without the precondition of toString.
    std::string formatString() const;
    const Record& getRecord() const { return record_; }
    bool isCrossServer() const { return record_.serverId != serverId_; }

private:
    int32_t serverId_;
    Record record_;
};

}  // namespace correlation
