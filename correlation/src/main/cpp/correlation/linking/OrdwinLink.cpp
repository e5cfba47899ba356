/*
 * Parses, creates and writes the seven-field classic tag. Both parsers fill a Record and pass it
 * to validate, which builds the link only when the ids are acceptable; createOutgoing skips that
 * check and takes its values from the local properties and the parent. The link keeps the
 * receiver's server id beside the one in the record, and a difference between them marks a
 * cross-server parent. That difference selects the protostream fields and the description, and it
 * bars the link from being sent on by toString or toBlob.
 */
#include "correlation/linking/OrdwinLink.h"

#include <cstdio>
#include <cstring>

#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/SubPathMetaDataMessageEncoder.h"
#include "correlation/linking/LinkFields.h"
#include "correlation/linking/VemorLinkRecord.h"
#include "protostream/protocols/messages/subpath.proto.h"
#include "util/Ccsid.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

[[noreturn]] void failArgumentCount(const char* copy) {
    throw util::IllegalArgumentException(
        std::string("OrdwinLink(string) Unexpected number of arguments, 7 expected. Link(") + copy + ")");
}

// The version token at p up to ";" or the end: false when it is not a number;
// the value accumulates in 32 bits (wrapping) and is negated after a "-".
bool readVersion(const char* p, uint32_t& value) {
    if (*p == ';' || *p == '\0') return false;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        // "-" before ";" is refused here, while "-" at the end of the text reads as 0, which
        // fromString then turns down as a version.
        if (*++p == ';') return false;
    }
    uint32_t accumulated = 0;
    for (; *p != ';' && *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        accumulated = accumulated * 10u + static_cast<uint32_t>(*p - '0');
    }
    value = negative ? 0u - accumulated : accumulated;
    return true;
}

// A token after the seventh field: another number there means an eighth field.
bool isSurplusField(const char* p) {
    if (*p == ';') return false;  // an empty token before another ";" is ignored
    if (*p == '\0') return true;  // a trailing ";"
    if (*p == '-') ++p;
    for (; *p != ';' && *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;  // digits only, or a lone "-"
}

// The cast shows negative ids as eight hexadecimal digits: -2 becomes 0xfffffffe. With the
// terminating zero that takes 11 of the 16 characters.
std::string hex32(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(value));
    return text;
}

std::string fieldList(const OrdwinLink::Record& record) {
    return "OrdwinLink(ServerId:" + std::to_string(record.serverId) + ",AgentId:" + std::to_string(record.agentId) +
           ",TagId:" + std::to_string(record.tagId) + ",HopCount:" + std::to_string(record.hopCount) +
           ",EntryAgentId:" + std::to_string(record.entryAgentId) + ",EntryTagId:" + std::to_string(record.entryTagId) +
           ",ModePathBlocked:" + std::to_string(record.modePathBlocked) + ")";
}

}  // namespace

OrdwinLink::OrdwinLink(int32_t serverId, const Record& record) : serverId_(serverId), record_(record) {
    // The mode of another server does not apply here: 3 lacks the blocked bit 4, so isIgnored is
    // false for such a link. The record keeps its foreign server id, which isCrossServer relies
    // on.
    if (serverId != record.serverId) record_.modePathBlocked = MODE_RECORDED;
}

OrdwinLink::OrdwinLink(int32_t serverId, int32_t agentId, int32_t tagId, int32_t hopCount, int32_t entryAgentId,
                       int32_t entryTagId, int32_t modePathBlocked)
    : serverId_(serverId) {
    record_.serverId = serverId;
    record_.agentId = agentId;
    record_.tagId = tagId;
    record_.hopCount = hopCount;
    record_.entryAgentId = entryAgentId;
    record_.entryTagId = entryTagId;
    record_.modePathBlocked = modePathBlocked;
}

std::unique_ptr<OrdwinLink> OrdwinLink::fromString(int32_t serverId, const char* text) {
    if (text == nullptr) throw util::IllegalArgumentException("Link string is NULL");
    // Everything below, the message included, reads the bounded copy only.
    char copy[kMaxLinkTextLength + 1];
    copyLinkText(text, copy);
    if (copy[0] != 'F' || copy[1] != 'W') return nullptr;
    uint32_t version = 0;
    // Another format or version gives null before anything can throw, so the caller can tell a tag
    // of a different kind from a broken one. Only the low 8 bits count: version 257 is accepted as
    // 1.
    if (!readVersion(copy + 2, version) || (version & 0xffu) != 1u) return nullptr;
    const char* cursor = std::strchr(copy + 2, ';');
    if (cursor == nullptr) failArgumentCount(copy);
    ++cursor;

    Record record;
    // The order of these pointers is the order of the fields in the text and must match
    // formatString.
    int32_t* const fields[] = {&record.serverId,     &record.agentId,    &record.tagId,          &record.hopCount,
                               &record.entryAgentId, &record.entryTagId, &record.modePathBlocked};
    // For "FW1;1;2;3;4;5;6;0" the loop reads 1 to 6 and then 0. The last field ends the text and
    // leaves the cursor null, so the surplus check below is skipped.
    for (int i = 0; i < 7; ++i) {
        // Each of the first six fields must end in ";"; the seventh may end the text.
        if (!nextLinkField(cursor, *fields[i]) || (cursor == nullptr && i < 6)) failArgumentCount(copy);
    }
    // After a seventh field of 0, "0;9" and "0;" are rejected, but "0;x" passes because the extra
    // token is not a number.
    if (cursor != nullptr && isSurplusField(cursor)) failArgumentCount(copy);
    return validate(serverId, record);
}

std::unique_ptr<OrdwinLink> OrdwinLink::fromBlob(int32_t serverId, const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length != RECORD_SIZE || bytes[0] != 1) return nullptr;
    // The second byte repeats the record's size. A mismatch throws instead of returning null,
    // since length and version already identified the tag as this format.
    if (bytes[1] != RECORD_SIZE) {
        throw util::IllegalArgumentException("OrdwinLink(binary) size " + std::to_string(bytes[1]) +
                                             " not supported, should be " + std::to_string(RECORD_SIZE));
    }
    Record record;
    int32_t* const fields[] = {&record.serverId,     &record.agentId,    &record.tagId,          &record.hopCount,
                               &record.entryAgentId, &record.entryTagId, &record.modePathBlocked};
    // Field i starts at 2 + 4 * i, behind the version and size bytes; the last one takes bytes 26
    // to 29, which completes the 30.
    for (int i = 0; i < 7; ++i) *fields[i] = static_cast<int32_t>(readLinkWord(bytes + 2 + 4 * i));
    return validate(serverId, record);
}

// Collects the problems before throwing, so one message names them together: a tagId of -2 and an
// agentId of -1 both appear. Agent ids are refused only at -1, because other negative values are
// ordinary ids with the top bit set. Server id, hop count and mode are not checked.
std::unique_ptr<OrdwinLink> OrdwinLink::validate(int32_t serverId, const Record& record) {
    std::string problems;
    if (record.tagId < 0) problems += "Invalid TagId(" + std::to_string(record.tagId) + ") ";
    if (record.agentId == -1) problems += "Invalid AgentId(" + std::to_string(record.agentId) + ") ";
    if (record.entryTagId < 0) problems += "Invalid EntryTagId(" + std::to_string(record.entryTagId) + ") ";
    if (record.entryAgentId == -1) problems += "Invalid EntryAgentId(" + std::to_string(record.entryAgentId) + ") ";
    if (!problems.empty()) {
        throw util::IllegalArgumentException("OrdwinLink contains " + problems + ". " + fieldList(record));
    }
    return std::unique_ptr<OrdwinLink>(new OrdwinLink(serverId, record));
}

std::unique_ptr<OrdwinLink> OrdwinLink::createOutgoing(const LinkProperties& properties, int32_t hopCount, bool ignored,
                                                       const Link* parent) {
    // Null for a missing parent as well as for a parent of another link class; both take the path
    // below.
    const OrdwinLink* classicParent = dynamic_cast<const OrdwinLink*>(parent);
    if (classicParent != nullptr) {
        const Record& entry = classicParent->record_;
        // The entry point must stay that of the trace's first path, so it is handed on unchanged
        // along with the mode. The ignored argument has no influence here.
        return std::unique_ptr<OrdwinLink>(new OrdwinLink(properties.clusterId, properties.agentId, properties.tagId,
                                                          hopCount, entry.entryAgentId, entry.entryTagId,
                                                          entry.modePathBlocked));
    }
    // Without a classic parent this path is itself the entry point, so its own agent and tag ids
    // fill both pairs. Mode 5 contains the blocked bit 4 and makes the receiver's isIgnored true;
    // mode 3 does not.
    return std::unique_ptr<OrdwinLink>(new OrdwinLink(properties.clusterId, properties.agentId, properties.tagId,
                                                      hopCount, properties.agentId, properties.tagId,
                                                      ignored ? MODE_IGNORED : MODE_RECORDED));
}

// The bytes are assembled by hand because Record may contain padding after its two single bytes.
// The hop count is included, so setLinkId changes the hash.
uint64_t OrdwinLink::getHash() const {
    // The packed record in memory order, words little-endian, as other processes hash it.
    uint8_t bytes[RECORD_SIZE];
    bytes[0] = record_.version;
    bytes[1] = record_.size;
    const int32_t words[] = {record_.serverId,     record_.agentId,    record_.tagId,          record_.hopCount,
                             record_.entryAgentId, record_.entryTagId, record_.modePathBlocked};
    for (int i = 0; i < 7; ++i) {
        const uint32_t word = static_cast<uint32_t>(words[i]);
        // Shifting makes the result independent of the machine's byte order: 0x01020304 is stored
        // as 04 03 02 01.
        for (int b = 0; b < 4; ++b) bytes[2 + 4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return util::hashBytes(bytes, sizeof bytes, util::kHashBytesSeed);
}

void OrdwinLink::fillProtostream(SubPathMetaDataMessageEncoder& encoder) const {
    // A parent on another server is reported with its server id and without the entry point; the
    // two groups of fields are never mixed.
    if (isCrossServer()) {
        encoder.encoder.writeCrossServerParentServerId(record_.serverId)
            .writeCrossServerParentAgentId(static_cast<uint32_t>(record_.agentId))
            .writeCrossServerParentTagId(record_.tagId)
            .writeCrossServerParentLinkId(record_.hopCount);
        return;
    }
    encoder.encoder.writeParentAgentId(static_cast<uint32_t>(record_.agentId))
        .writeParentTagId(record_.tagId)
        .writeParentLinkId(record_.hopCount)
        .writeEntryAgentId(static_cast<uint32_t>(record_.entryAgentId))
        .writeEntryTagId(record_.entryTagId);
}

void OrdwinLink::fillProtostream(NodeMessageEncoder& encoder) const {
    // The hop count doubles as the link id, as in getLinkId.
    encoder.nodeMessage->writeInt32(kNodeLinkIdField, record_.hopCount);
}

std::string OrdwinLink::formatString() const {
    const int32_t values[] = {1,
                              record_.serverId,
                              record_.agentId,
                              record_.tagId,
                              record_.hopCount,
                              record_.entryAgentId,
                              record_.entryTagId,
                              record_.modePathBlocked};
    // Each of the 8 values needs at most 12 characters: a sign, ten digits and ";", as in
    // "-2147483648;". The terminating zero takes the place of the last ";".
    char text[2 + 12 * 8];
    const size_t length = formatLinkFields(values, 8, text);
    return std::string(text, length);
}

void OrdwinLink::toString(util::HashableString& out) const {
    // Keeps a tag received from another server from being passed on as this server's own. describe
    // uses formatString directly and so still works for such a link.
    KESTROVA_REQUIRE_STATE_TEXT(record_.serverId == serverId_, "data.serverId == serverId");
    out = util::HashableString(formatString(), util::ccsid::CCSID_ASCII7);
}

uint8_t* OrdwinLink::toBlob(int32_t& length) const {
    // Checked before the allocation, so a failure leaks nothing and leaves length untouched.
    KESTROVA_REQUIRE_STATE_TEXT(record_.serverId == serverId_, "data.serverId == serverId");
    uint8_t* bytes = new uint8_t[RECORD_SIZE];
    bytes[0] = record_.version;
    bytes[1] = record_.size;
    const int32_t words[] = {record_.serverId,     record_.agentId,    record_.tagId,          record_.hopCount,
                             record_.entryAgentId, record_.entryTagId, record_.modePathBlocked};
    // Same offsets and field order as in fromBlob, with writeLinkWord as the counterpart of
    // readLinkWord.
    for (int i = 0; i < 7; ++i) writeLinkWord(bytes + 2 + 4 * i, words[i]);
    length = RECORD_SIZE;
    return bytes;
}

std::string OrdwinLink::describeParent() const {
    std::string text = "OrdwinLink[";
    // Mirrors fillProtostream: the cross-server text names the server and omits the entry point.
    if (isCrossServer()) {
        text += "CrossServerParent:serverId(" + hex32(record_.serverId) + ") agentId(" + hex32(record_.agentId) +
                ") tagId(" + std::to_string(record_.tagId) + ") hopCount(" + std::to_string(record_.hopCount) + ")";
    } else {
        text += "Parent:agentId(" + hex32(record_.agentId) + ") tagId(" + std::to_string(record_.tagId) +
                ") hopCount(" + std::to_string(record_.hopCount) + ") entryAgentId(" + hex32(record_.entryAgentId) +
                ") entryTagId(" + std::to_string(record_.entryTagId) + ")";
    }
    return text + " ]";
}

std::string OrdwinLink::describeChild() const {
    return "OrdwinLink[hopCount/linkId(" + std::to_string(record_.hopCount) + ")]";
}

}  // namespace correlation
