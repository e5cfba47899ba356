// A version 2 trace link: the link of a call made by a path of an agent of
// this kind, in the string form "FW2;..." or its 28-byte form. Created by its
// parsers or for an outgoing call; owned like every link by one owner at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "correlation/Link.h"
#include "correlation/linking/VemorLinkRecord.h"

namespace correlation {

// The sub-path's identity that every outgoing link carries.
struct LinkProperties {
    int32_t tagId;
    int32_t serverId;
    int32_t agentId;
    int32_t clusterId;
    int32_t tenantId;
};

class VemorLink : public Link {
public:
    static std::unique_ptr<VemorLink> createOutgoing(const LinkProperties& properties, int32_t linkId);
    // Null when the text is not a version 2 link of the own tenant and cluster;
    // throws util::IllegalArgumentException for a malformed or invalid link.
    static std::unique_ptr<VemorLink> fromString(int32_t tenantId, int32_t clusterId, const char* text);
    static std::unique_ptr<VemorLink> fromBlob(int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                               int32_t length);

    std::unique_ptr<Link> clone() const override;
    int32_t getVersion() const override { return kind_.version; }
    // The log name and the string form in brackets.
    std::string describe() const override;
    bool hasServerId() const override { return true; }
    int32_t getServerId() const override { return record_.serverId; }
    int32_t getAgentId() const override { return record_.agentId; }
    bool isIgnored() const override { return (static_cast<uint32_t>(record_.linkId) & 0x80000000u) != 0; }
    int32_t getSamplingExponent() const override {
        return static_cast<int32_t>((static_cast<uint32_t>(record_.linkId) >> 27) & 0xfu);
    }
    int32_t getLinkId() const override { return record_.linkId; }
    void setLinkId(int32_t linkId) override { record_.linkId = linkId; }
    void setSampling(bool ignored, int32_t exponent) override {
        record_.linkId = applyLinkSampling(record_.linkId, ignored, exponent);
    }
    uint64_t getHash() const override;
    int32_t getLinkIdOfTag() const override { return linkIdOfTag(record_.tagId, record_.linkId); }

    // The string form ("FW2;...", "FW3;...", "FW4;..." with its payload).
    virtual std::string formatString() const;
    // Agent id, tag id and link word as the parent; the link word of a node.
    void fillProtostream(SubPathMetaDataMessageEncoder& encoder) const override;
    void fillProtostream(NodeMessageEncoder& encoder) const override;
    void toString(util::HashableString& out) const override;
    // The byte form in a new array that the caller releases with delete[].
    uint8_t* toBlob(int32_t& length) const override;
    std::string describeParent() const override;
    std::string describeChild() const override;
    const VemorLinkRecord& getRecord() const { return record_; }

protected:
    VemorLink(const VemorLinkKind& kind, const VemorLinkRecord& record) : kind_(kind), record_(record) {}
    // The record of an outgoing link; pathInfo -1.
    static VemorLinkRecord outgoingRecord(int32_t version, const LinkProperties& properties, int32_t linkId);

    const VemorLinkKind& kind_;
    VemorLinkRecord record_;
};

}  // namespace correlation
