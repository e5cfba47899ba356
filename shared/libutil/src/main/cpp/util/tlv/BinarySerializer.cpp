/*
 * Encodes string and integer fields as zig-zag varints behind a two-byte checksum, and decodes
 * them again. Writing goes from beginChecksum through the field writers to endChecksum, on the
 * record state kept by RecordSerializer; a writer works out its exact size first, so the record
 * grows once per field and is filled through a raw pointer. Parsing verifies the checksum before
 * it reads a field, then lets the sign of the tag tell integers from strings.
 */
#include "util/tlv/BinarySerializer.h"

#include <cstring>
#include <limits>

#include "util/checksum/PrependBinary.h"
#include "util/checksum/encode/Error.h"
#include "util/tlv/ParseError.h"

namespace util {
namespace tlv {

namespace {

// Ten groups of seven bits cover a 64-bit value; nine would hold only 63 bits.
constexpr size_t kMaximumVarintBytes = 10;

// The shift by 63 gives all ones for a negative value, so the xor flips the doubled bits: -1
// becomes 1, 1 becomes 2, -2 becomes 3.
inline uint64_t zigZag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

inline int64_t unZigZag(uint64_t value) { return static_cast<int64_t>((value >> 1) ^ (0 - (value & 1))); }

// Must agree with writeVarint byte for byte, since the writers reserve exactly this much room.
inline size_t varintSize(uint64_t value) {
    size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// The lowest seven bits go first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
inline char* writeVarint(char* out, uint64_t value) {
    while (value >= 0x80) {
        *out++ = static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

// Moves the caller's cursor past the number. Throws when the input ends inside it or when the
// tenth byte still announces another.
uint64_t readVarint(const uint8_t*& cursor, const uint8_t* end) {
    uint64_t value = 0;
    for (size_t i = 0; i < kMaximumVarintBytes; ++i) {
        if (cursor == end) break;
        const uint8_t byte = *cursor++;
        value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    throw ParseError("could not decode int");
}

// The holders know ids of 32 bits; a larger id is a field nobody wants.
inline bool toFieldId(uint64_t magnitude, uint32_t& id) {
    if (magnitude > std::numeric_limits<uint32_t>::max()) return false;
    id = static_cast<uint32_t>(magnitude);
    return true;
}

}  // namespace

void BinarySerializer::beginChecksum(std::string& out) { beginRecord(out, 2, '\0'); }

void BinarySerializer::writeString(uint32_t id, const void* data, size_t length) {
    const uint64_t tag = zigZag(static_cast<int64_t>(id));
    const uint64_t encodedLength = zigZag(static_cast<int64_t>(length));
    char* out = appendToRecord(varintSize(tag) + varintSize(encodedLength) + length);
    out = writeVarint(out, tag);
    out = writeVarint(out, encodedLength);
    if (length != 0) std::memcpy(out, data, length);
}

void BinarySerializer::writeInt(uint32_t id, int64_t value) {
    // The negated id marks an integer: id 3 gives tag 5 here and tag 6 in writeString. Id 0 has no
    // negative and would read back as a string.
    const uint64_t tag = zigZag(-static_cast<int64_t>(id));
    const uint64_t encodedValue = zigZag(value);
    char* out = appendToRecord(varintSize(tag) + varintSize(encodedValue));
    out = writeVarint(out, tag);
    writeVarint(out, encodedValue);
}

void BinarySerializer::endChecksum() {
    const uint16_t checksum = computeChecksum();
    // Fetched after the last append, because growth may move the string's bytes.
    char* field = checksumField();
    field[0] = static_cast<char>(checksum >> 8);
    field[1] = static_cast<char>(checksum & 0xff);
    endRecord();
}

void BinarySerializer::parse(const char* data, size_t length, IDataHolder& holder) {
    if (data == nullptr || length < 2) {
        throw checksum::encode::Error("util::checksum::PrependBinary: not enough bytes for checksum", 2,
                                      data == nullptr ? 0 : length);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    const uint16_t stored = static_cast<uint16_t>(bytes[0] * 256 + bytes[1]);
    const uint16_t computed = checksum::PrependBinary::compute(bytes + 2, length - 2);
    if (stored != computed) {
        throw checksum::encode::Error("util::checksum::PrependBinary: checksum does not match", stored, computed);
    }
    const uint8_t* cursor = bytes + 2;
    const uint8_t* const end = bytes + length;
    while (cursor < end) {
        const int64_t tag = unZigZag(readVarint(cursor, end));
        const int64_t value = unZigZag(readVarint(cursor, end));
        uint32_t id = 0;
        if (tag < 0) {
            // magnitude in unsigned arithmetic: the tag may be INT64_MIN
            if (toFieldId(0 - static_cast<uint64_t>(tag), id)) {
                if (int64_t* target = holder.getIntTarget(id)) *target = value;
            }
            continue;
        }
        // The length is compared with the bytes left before the cursor moves, so a huge one cannot
        // carry it past the end. Fields read earlier stay in the holder when this throws.
        if (value < 0 || static_cast<uint64_t>(value) > static_cast<uint64_t>(end - cursor)) {
            throw ParseError("Parsed Tlv binary buffer length exceed limit");
        }
        if (toFieldId(static_cast<uint64_t>(tag), id)) {
            if (std::string* target = holder.getStringTarget(id)) {
                target->assign(reinterpret_cast<const char*>(cursor), static_cast<size_t>(value));
            }
        }
        // Unwanted strings are skipped too, or their bytes would be read as the next tag.
        cursor += value;
    }
}

}  // namespace tlv
}  // namespace util
