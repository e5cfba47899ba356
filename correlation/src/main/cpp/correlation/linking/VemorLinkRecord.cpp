/*
 * Converts link records to and from their text and byte forms, driven by a kind that tells how
 * many fields and bytes a version has. Both parsers fill a local record, pass it to validate and
 * copy it to the caller's record after success. They return false for links of another version,
 * tenant or cluster, and validate throws for impossible ids. The two forms order their fields
 * differently, so each reader must match its writer: textField with formatVemorText, and the
 * fields of parseVemorBlob with the words of writeVemorBlob.
 */
#include "correlation/linking/VemorLinkRecord.h"

#include <cstring>

#include "correlation/linking/LinkFields.h"
#include "util/IllegalArgumentException.h"

namespace correlation {

// The byte length is 4 * (fieldCount + 1), the extra word being the version: 28 for six fields, 32
// for seven. The loops over the byte forms and the text rely on both numbers.
const VemorLinkKind kVemorLinkV2{2, "CorvalineLink", 6, 28, true, false};
const VemorLinkKind kVemorLinkV3{3, "CorvalineV3Link", 7, 32, false, false};
const VemorLinkKind kVemorLinkV4{4, "CorvalineV4Link", 7, 32, false, true};

namespace {

// String-form order of the fields after the version.
int32_t* textField(VemorLinkRecord& record, int index) {
    // pathInfo stands last, so a kind with six fields stops before it and leaves its default of
    // -1.
    int32_t* const fields[] = {&record.clusterId, &record.serverId, &record.agentId, &record.tagId,
                               &record.linkId,    &record.tenantId, &record.pathInfo};
    return fields[index];
}

[[noreturn]] void failText(const VemorLinkKind& kind, const std::string& what, const char* copy) {
    throw util::IllegalArgumentException(std::string(kind.logName) + "(string) " + what + ". Link(" + copy + ")");
}

[[noreturn]] void failBlob(const VemorLinkKind& kind, const std::string& what, const VemorLinkRecord& record) {
    throw util::IllegalArgumentException(std::string(kind.logName) + "(binary) " + what + "." +
                                         describeVemorFields(record));
}

// Whether the link is the own tenant's and cluster's; throws for invalid ids.
bool validate(const VemorLinkKind& kind, const VemorLinkRecord& record, int32_t tenantId, int32_t clusterId,
              const char* text) {
    // The ids are checked before the tenant, so a link with an invalid id throws even if it
    // belongs to another tenant.
    if (record.serverId <= 0) {
        const std::string what = "Invalid server id " + std::to_string(record.serverId);
        // A null text marks the byte form, which has no text to quote; the message then lists the
        // fields.
        if (text != nullptr) failText(kind, what, text);
        failBlob(kind, what, record);
    }
    if (record.tagId < 0) {
        const std::string what = "Invalid tagId " + std::to_string(record.tagId);
        if (text != nullptr) failText(kind, what, text);
        failBlob(kind, what, record);
    }
    if (record.tenantId != tenantId) return false;
    // Comes after the tenant check, so cluster 666 doesn't let another tenant's link pass.
    if (kind.acceptsAnyCluster666 && text != nullptr && record.clusterId == 666) return true;
    return record.clusterId == clusterId;
}

}  // namespace

bool parseVemorText(const VemorLinkKind& kind, int32_t tenantId, int32_t clusterId, const char* text,
                    VemorLinkRecord& record, size_t* payloadOffset) {
    // Set first, so that it holds a defined value on each way out, exceptions included.
    if (payloadOffset != nullptr) *payloadOffset = kNoPayload;
    if (text == nullptr) throw util::IllegalArgumentException("Link string is NULL");
    char copy[kMaxLinkTextLength + 1];
    copyLinkText(text, copy);
    if (copy[0] != 'F' || copy[1] != 'W') return false;
    const char* cursor = copy + 2;
    int32_t version = 0;
    // Another version is no error but a false, so that a caller can try the link as something
    // else.
    if (!nextLinkField(cursor, version) || version != kind.version) return false;

    VemorLinkRecord parsed;
    parsed.version = kind.version;
    int32_t surplus = 0;
    bool complete = true;
    // For version 2, "FW2;1;2;3;4;5;6" gives cluster 1, server 2, agent 3, tag 4, link 5 and
    // tenant 6. "FW2;1;2;3" ends at the third field, which makes complete false.
    for (int i = 0; i < kind.fieldCount && complete; ++i) {
        // Every field but the last must end in ";".
        complete = nextLinkField(cursor, *textField(parsed, i)) && (cursor != nullptr || i == kind.fieldCount - 1);
    }
    // Without a payload, one more readable field is an error too; with one, the rest of the text
    // is left to the caller.
    if (!complete || (!kind.payloadFollows && nextLinkField(cursor, surplus))) {
        failText(kind,
                 std::string("Unexpected number of arguments, ") + (kind.payloadFollows ? "at least " : "") +
                     std::to_string(kind.fieldCount) + " expected",
                 copy);
    }
    if (!validate(kind, parsed, tenantId, clusterId, copy)) return false;
    record = parsed;
    // The cursor stands behind the ";" that ended the last field.
    if (kind.payloadFollows && cursor != nullptr && payloadOffset != nullptr) {
        *payloadOffset = static_cast<size_t>(cursor - copy) - 1;
    }
    return true;
}

bool parseVemorBlob(const VemorLinkKind& kind, int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                    int32_t length, VemorLinkRecord& record) {
    const bool lengthFits = kind.payloadFollows ? length >= kind.byteLength : length == kind.byteLength;
    // The null and length tests must come first, as readLinkWord reads four bytes.
    if (bytes == nullptr || !lengthFits || readLinkWord(bytes) != static_cast<uint32_t>(kind.version)) {
        return false;
    }
    VemorLinkRecord parsed;
    int32_t* const fields[] = {&parsed.version,  &parsed.agentId,   &parsed.tagId,    &parsed.linkId,
                               &parsed.serverId, &parsed.clusterId, &parsed.tenantId, &parsed.pathInfo};
    // 28 bytes fill the first seven fields, and pathInfo stays -1.
    for (int i = 0; i * 4 < kind.byteLength; ++i) *fields[i] = static_cast<int32_t>(readLinkWord(bytes + 4 * i));
    if (!validate(kind, parsed, tenantId, clusterId, nullptr)) return false;
    record = parsed;
    return true;
}

size_t formatVemorText(const VemorLinkKind& kind, const VemorLinkRecord& record, char* out) {
    const int32_t values[] = {kind.version, record.clusterId, record.serverId, record.agentId,
                              record.tagId, record.linkId,    record.tenantId, record.pathInfo};
    // The version adds one to the count: version 2 writes 7 of the 8 values and omits pathInfo.
    return formatLinkFields(values, static_cast<size_t>(kind.fieldCount) + 1, out);
}

void writeVemorBlob(const VemorLinkKind& kind, const VemorLinkRecord& record, uint8_t* out) {
    const int32_t words[] = {kind.version,    record.agentId,   record.tagId,    record.linkId,
                             record.serverId, record.clusterId, record.tenantId, record.pathInfo};
    for (int i = 0; i * 4 < kind.byteLength; ++i) writeLinkWord(out + 4 * i, words[i]);
}

std::string describeVemorFields(const VemorLinkRecord& record) {
    return "AgentId:" + std::to_string(record.agentId) + ",TagId:" + std::to_string(record.tagId) +
           ",LinkId:" + std::to_string(record.linkId) + ",ServerId:" + std::to_string(record.serverId) +
           ",ClusterId:" + std::to_string(record.clusterId) + ",TenantId:" + std::to_string(record.tenantId);
}

void copyLinkText(const char* text, char* copy) {
    // Looks at no more than 127 characters, so the terminator lands at index 127 at the latest,
    // the last one of copy.
    const size_t length = strnlen(text, kMaxLinkTextLength);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
}

void writeLinkWord(uint8_t* p, int32_t value) {
    const uint32_t word = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
}

uint32_t readLinkWord(const uint8_t* p) {
    // Widened before the shift, since a byte of 0x80 or more would otherwise move into the sign
    // bit of an int.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

int32_t applyLinkSampling(int32_t linkId, bool ignored, int32_t exponent) {
    // Clears the old flag and exponent, so that repeated calls don't mix their bits.
    uint32_t word = static_cast<uint32_t>(linkId) & 0x07ffffffu;
    if (ignored) {
        word |= 0x80000000u;
    } else {
        // Larger exponents are capped: link 5 with exponent 3 becomes 0x18000005, with 20 it
        // becomes 0x78000005. An ignored link keeps no exponent.
        const uint32_t stored = exponent > 15 ? 15u : (static_cast<uint32_t>(exponent) & 0xfu);
        word |= stored << 27;
    }
    return static_cast<int32_t>(word);
}

}  // namespace correlation
