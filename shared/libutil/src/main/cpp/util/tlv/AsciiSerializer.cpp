/*
 * Writes and reads text records such as ";cccc;7h4142;3i-25", where cccc is a checksum in four hex
 * digits and each field is an id, a type letter and a value. Writing must run beginChecksum, then
 * the field writers, then endChecksum, which fills in the digits at the front. parse verifies the
 * checksum over everything after those digits before it reads a field, then stores values in the
 * targets the holder gives for each id. When a later field throws, earlier targets keep their new
 * values.
 */
#include "util/tlv/AsciiSerializer.h"

#include <limits>

#include "util/HexDigit.h"
#include "util/checksum/PrependBinary.h"
#include "util/checksum/encode/Error.h"
#include "util/tlv/ParseError.h"

namespace util {
namespace tlv {

namespace {

const char kHexDigits[] = "0123456789abcdef";

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Zero counts as one digit. The writers size their space with this before filling it, so it must
// agree with what writeDecimal writes.
inline size_t decimalSize(uint64_t value) {
    size_t size = 1;
    while (value >= 10) {
        value /= 10;
        ++size;
    }
    return size;
}

// Writes value right-aligned into [out, out + size).
inline void writeDecimal(char* out, size_t size, uint64_t value) {
    // Fills from the last digit back; a size below decimalSize(value) would drop leading digits.
    for (size_t i = size; i > 0; --i) {
        out[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Accumulates decimal digits into magnitude; false when it would exceed limit.
inline bool accumulateDigit(uint64_t& magnitude, char digit, uint64_t limit) {
    const uint64_t d = static_cast<uint64_t>(digit - '0');
    // Tests before multiplying, so magnitude cannot overflow. With limit 4294967295 and magnitude
    // 429496729, digit 5 passes because 4294967290 / 10 is 429496729; digit 6 gives 429496728 and
    // is refused.
    if (magnitude > (limit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
    return true;
}

}  // namespace

void AsciiSerializer::beginChecksum(std::string& out) {
    out.push_back(';');
    beginRecord(out, 4, '0');
}

void AsciiSerializer::writeString(uint32_t id, const void* data, size_t length) {
    const size_t idSize = decimalSize(id);
    // The bytes "AB" under id 7 take 1 + 1 + 1 + 4 = 7 characters: ";7h4142".
    char* out = appendToRecord(1 + idSize + 1 + 2 * length);
    *out++ = ';';
    writeDecimal(out, idSize, id);
    out += idSize;
    *out++ = 'h';
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        *out++ = kHexDigits[bytes[i] >> 4];
        *out++ = kHexDigits[bytes[i] & 0xf];
    }
}

void AsciiSerializer::writeInt(uint32_t id, int64_t value) {
    const bool negative = value < 0;
    // magnitude in unsigned arithmetic: INT64_MIN has no positive counterpart
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const size_t idSize = decimalSize(id);
    const size_t valueSize = decimalSize(magnitude);
    // The value -25 under id 3 takes 1 + 1 + 1 + 1 + 2 = 6 characters: ";3i-25".
    char* out = appendToRecord(1 + idSize + 1 + (negative ? 1 : 0) + valueSize);
    *out++ = ';';
    writeDecimal(out, idSize, id);
    out += idSize;
    *out++ = 'i';
    if (negative) *out++ = '-';
    writeDecimal(out, valueSize, magnitude);
}

void AsciiSerializer::endChecksum() {
    const uint16_t checksum = computeChecksum();
    char* field = checksumField();
    // The highest four bits go first: shifts of 12, 8, 4 and 0 turn 0x1a2f into "1a2f", the order
    // in which parse reads them back.
    for (size_t i = 0; i < 4; ++i) field[i] = kHexDigits[(checksum >> (12 - 4 * i)) & 0xf];
    endRecord();
}

void AsciiSerializer::parse(const char* data, size_t length, IDataHolder& holder) {
    if (data == nullptr || length == 0 || data[0] != ';') {
        throw ParseError("util::tlv::AsciiSerializer: expected ; before checksum");
    }
    if (length < 5) {
        throw checksum::encode::Error("util::checksum::PrependBinary: not enough bytes for checksum", 4, length - 1);
    }
    uint32_t stored = 0;
    for (size_t i = 1; i < 5; ++i) {
        const int digit = util::hexDigitValue(data[i]);
        if (digit < 0) throw checksum::encode::Error("util::checksum::encode::Hex: could not decode checksum", 0, 0);
        stored = (stored << 4) | static_cast<uint32_t>(digit);
    }
    const uint16_t computed = checksum::PrependBinary::compute(data + 5, length - 5);
    if (stored != computed) {
        throw checksum::encode::Error("util::checksum::PrependBinary: checksum does not match", stored, computed);
    }
    // A checksum with no fields after it is a complete, empty record.
    if (length == 5) return;
    if (data[5] != ';') throw ParseError("util::tlv::AsciiSerializer: expected ; after checksum");

    size_t pos = 6;
    // Each turn starts just past a ";", so a record may also end with one.
    while (pos < length) {
        // id: optional "-", decimal digits; larger than 32 bits is refused
        bool negativeId = false;
        if (data[pos] == '-') {
            negativeId = true;
            ++pos;
        }
        const size_t digitsStart = pos;
        uint64_t idMagnitude = 0;
        while (pos < length && isDigit(data[pos])) {
            if (!accumulateDigit(idMagnitude, data[pos], std::numeric_limits<uint32_t>::max())) {
                throw ParseError("util::tlv::AsciiSerializer: could not parse ID");
            }
            ++pos;
        }
        // A type letter must still follow, so text that ends right after the digits is refused.
        if (pos == digitsStart || pos >= length) throw ParseError("util::tlv::AsciiSerializer: could not parse ID");
        // A negative id wraps around in 32 bits, so "-1" means id 4294967295.
        const uint32_t id = static_cast<uint32_t>(negativeId ? 0 - idMagnitude : idMagnitude);
        const char type = data[pos++];
        const size_t valueStart = pos;
        while (pos < length && data[pos] != ';') ++pos;
        const size_t valueLength = pos - valueStart;
        const char* value = data + valueStart;

        if (type == 'h') {
            if (valueLength % 2 != 0) throw ParseError("util::tlv::AsciiSerializer: Hex length must be multiple of 2");
            // When the holder returns null for the id, the value is skipped without decoding; only
            // its even length has been checked. Integers are skipped the same way.
            if (std::string* target = holder.getStringTarget(id)) {
                target->resize(valueLength / 2);
                for (size_t i = 0; i < valueLength / 2; ++i) {
                    const int high = util::hexDigitValue(value[2 * i]);
                    const int low = util::hexDigitValue(value[2 * i + 1]);
                    if (high < 0 || low < 0) throw ParseError("util::tlv::AsciiSerializer: hex decoding failed");
                    (*target)[i] = static_cast<char>((high << 4) | low);
                }
            }
        } else if (type == 'i') {
            if (int64_t* target = holder.getIntTarget(id)) {
                *target = 0;
                size_t i = 0;
                const bool negative = valueLength > 0 && value[0] == '-';
                if (negative) ++i;
                // The negative side reaches one further, so "-9223372036854775808" is read back as
                // INT64_MIN while the same digits without the sign are refused.
                const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                                                : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
                uint64_t magnitude = 0;
                for (; i < valueLength; ++i) {
                    if (!isDigit(value[i]) || !accumulateDigit(magnitude, value[i], limit)) {
                        throw ParseError("util::tlv::AsciiSerializer: could not parse int");
                    }
                }
                *target = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
            }
        } else {
            throw ParseError("util::tlv::AsciiSerializer: unexpected type");
        }
        if (pos < length) ++pos;  // the ";" that ends the value
    }
}

}  // namespace tlv
}  // namespace util
