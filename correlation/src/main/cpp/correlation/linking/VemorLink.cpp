/*
 * Keeps a link as a record of integers and derives its text, bytes, message fields, descriptions
 * and hash from it. The factories fill the record from properties or through the parsers, and
 * return null when a parser says the input is not theirs. kind_ sets the field count, byte length
 * and log name, so the same methods work for derived versions. Nothing derived is cached, so a new
 * link id or sampling shows in the next call.
 */
#include "correlation/linking/VemorLink.h"

#include <cstdio>

#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/SubPathMetaDataMessageEncoder.h"
#include "correlation/linking/LinkFields.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/Ccsid.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"

namespace correlation {

VemorLinkRecord VemorLink::outgoingRecord(int32_t version, const LinkProperties& properties, int32_t linkId) {
    VemorLinkRecord record;
    record.version = version;
    record.agentId = properties.agentId;
    record.tagId = properties.tagId;
    record.linkId = linkId;
    record.serverId = properties.serverId;
    record.clusterId = properties.clusterId;
    record.tenantId = properties.tenantId;
    return record;
}

std::unique_ptr<VemorLink> VemorLink::createOutgoing(const LinkProperties& properties, int32_t linkId) {
    return std::unique_ptr<VemorLink>(new VemorLink(kVemorLinkV2, outgoingRecord(2, properties, linkId)));
}

std::unique_ptr<VemorLink> VemorLink::fromString(int32_t tenantId, int32_t clusterId, const char* text) {
    VemorLinkRecord record;
    // False becomes null; the parser's exceptions for malformed links pass through to the caller.
    if (!parseVemorText(kVemorLinkV2, tenantId, clusterId, text, record)) return nullptr;
    return std::unique_ptr<VemorLink>(new VemorLink(kVemorLinkV2, record));
}

std::unique_ptr<VemorLink> VemorLink::fromBlob(int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                               int32_t length) {
    VemorLinkRecord record;
    if (!parseVemorBlob(kVemorLinkV2, tenantId, clusterId, bytes, length, record)) return nullptr;
    return std::unique_ptr<VemorLink>(new VemorLink(kVemorLinkV2, record));
}

// kind_ is a reference and the copy shares it, so a kind must outlive its links; the kinds passed
// here are namespace-scope constants.
std::unique_ptr<Link> VemorLink::clone() const { return std::unique_ptr<VemorLink>(new VemorLink(kind_, record_)); }

std::string VemorLink::formatString() const {
    // "FW" plus up to 8 numbers of 12 characters: "-2147483648" has 11, and one more is for a
    // separator. The returned length delimits the text.
    char text[2 + 12 * 8];
    const size_t length = formatVemorText(kind_, record_, text);
    return std::string(text, length);
}

std::string VemorLink::describe() const { return std::string(kind_.logName) + "[" + formatString() + "]"; }

uint64_t VemorLink::getHash() const {
    // Little-endian words, as the hash is compared across processes.
    const int32_t words[] = {record_.version,  record_.agentId,   record_.tagId,    record_.linkId,
                             record_.serverId, record_.clusterId, record_.tenantId, record_.pathInfo};
    uint8_t bytes[32];
    // A byteLength of 28 hashes seven words and leaves pathInfo out; 32 includes it and just fills
    // the buffer.
    for (int i = 0; i * 4 < kind_.byteLength; ++i) {
        const uint32_t word = static_cast<uint32_t>(words[i]);
        // 0x01020304 is hashed as 04 03 02 01, the reverse of the byte form's order, so toBlob's
        // output can't be hashed in its place.
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return util::hashBytes(bytes, static_cast<size_t>(kind_.byteLength), util::kHashBytesSeed);
}

void VemorLink::fillProtostream(SubPathMetaDataMessageEncoder& encoder) const {
    encoder.encoder.writeParentAgentId(static_cast<uint32_t>(record_.agentId))
        .writeParentTagId(record_.tagId)
        .writeParentLinkId(record_.linkId);
}

void VemorLink::fillProtostream(NodeMessageEncoder& encoder) const {
    encoder.nodeMessage->writeInt32(kNodeLinkIdField, record_.linkId);
}

void VemorLink::toString(util::HashableString& out) const {
    out = util::HashableString(formatString(), util::ccsid::CCSID_ASCII7);
}

uint8_t* VemorLink::toBlob(int32_t& length) const {
    uint8_t* bytes = new uint8_t[static_cast<size_t>(kind_.byteLength)];
    writeVemorBlob(kind_, record_, bytes);
    length = kind_.byteLength;
    return bytes;
}

std::string VemorLink::describeParent() const {
    char agent[16];
    // Needs 11 characters: "0x", eight digits and the terminator. The cast prints a negative id as
    // its bit pattern.
    std::snprintf(agent, sizeof agent, "0x%08x", static_cast<uint32_t>(record_.agentId));
    return std::string(kind_.logName) + "[agentId(" + agent + ")tagId(" + std::to_string(record_.tagId) + ")linkId(" +
           std::to_string(record_.linkId) + ")]";
}

std::string VemorLink::describeChild() const {
    return std::string(kind_.logName) + "[linkId(" + std::to_string(record_.linkId) + ")]";
}

}  // namespace correlation
