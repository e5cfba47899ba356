// The record and the per-version facts of the agent's own links of versions 2
// and 3 (version 4 builds on them): parsing and writing of their string and
// byte forms and the tenant and cluster check. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace correlation {

struct VemorLinkRecord {
    int32_t version = 0;
    int32_t agentId = 0;
    int32_t tagId = 0;
    int32_t linkId = 0;
    int32_t serverId = 0;
    int32_t clusterId = 0;
    int32_t tenantId = 0;
    int32_t pathInfo = -1;  // version 3 on
};

// What tells one version from the other.
struct VemorLinkKind {
    int32_t version;
    const char* logName;
    int32_t fieldCount;  // fields after the version
    int32_t byteLength;
    bool acceptsAnyCluster666;  // cluster id 666 in a string form passes for any own cluster
    bool payloadFollows;        // version 4: a payload may follow the fields in both forms
};

extern const VemorLinkKind kVemorLinkV2;
extern const VemorLinkKind kVemorLinkV3;
extern const VemorLinkKind kVemorLinkV4;

// No payload behind the fields.
constexpr size_t kNoPayload = static_cast<size_t>(-1);

// The longest link text parsed; longer texts are read (and quoted) as their start.
constexpr size_t kMaxLinkTextLength = 127;

// Copies the text's first kMaxLinkTextLength characters into copy and
// terminates it; parsers read only the copy. Requires: text not null; copy
// holds kMaxLinkTextLength + 1 characters.
void copyLinkText(const char* text, char* copy);

// False when the text is not a link of this version or belongs to another
// tenant or cluster. Throws util::IllegalArgumentException for a null text, a
// wrong number of fields or an invalid server or tag id. For a kind with a
// payload, payloadOffset receives the offset of the ";" that begins it in the
// text, or kNoPayload.
[[nodiscard]] bool parseVemorText(const VemorLinkKind& kind, int32_t tenantId, int32_t clusterId, const char* text,
                                  VemorLinkRecord& record, size_t* payloadOffset = nullptr);
// As parseVemorText for the byte form.
[[nodiscard]] bool parseVemorBlob(const VemorLinkKind& kind, int32_t tenantId, int32_t clusterId, const uint8_t* bytes,
                                  int32_t length, VemorLinkRecord& record);

// The string form; out holds 2 + 12 * 8 characters. Returns its length.
size_t formatVemorText(const VemorLinkKind& kind, const VemorLinkRecord& record, char* out);
// The byte form of the record into out (kind.byteLength bytes).
void writeVemorBlob(const VemorLinkKind& kind, const VemorLinkRecord& record, uint8_t* out);

// The six common fields for messages about byte forms.
std::string describeVemorFields(const VemorLinkRecord& record);

// The big-endian 32-bit word at bytes (the byte forms' integer encoding).
uint32_t readLinkWord(const uint8_t* bytes);
void writeLinkWord(uint8_t* bytes, int32_t value);

// Tag id in the high 16 bits, the low 16 bits of the link word below.
inline int32_t linkIdOfTag(int32_t tagId, int32_t linkWord) {
    return static_cast<int32_t>((static_cast<uint32_t>(tagId) << 16) | (static_cast<uint32_t>(linkWord) & 0xffffu));
}

// Link word: bits 0-26 link number, 27-30 sampling exponent, 31 ignored.
int32_t applyLinkSampling(int32_t linkId, bool ignored, int32_t exponent);

}  // namespace correlation
