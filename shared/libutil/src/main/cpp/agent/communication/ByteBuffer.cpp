/*
 * Encodes and decodes integers, raw bytes and marked UTF-8 strings in a fixed area, most
 * significant byte first, at one cursor that reads and writes share. The fixed-width and raw
 * multi-byte operations check their whole span before they copy and advance, so a refused one
 * leaves cursor and bytes alone. Data must be read back in the order and widths in which it was
 * written, since integers and raw bytes carry no mark of their own.
 */
#include "agent/communication/ByteBuffer.h"

#include <cstring>
#include <limits>

namespace agent {
namespace communication {

namespace {

const char GET_UNDERFLOW[] = "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length)";

// String lengths travel as signed 32-bit numbers with -1 for null, so 2147483647 is the longest
// that reads back as positive.
constexpr std::uint32_t LARGEST_LENGTH = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

}  // namespace

// The bytes between position and position + n must lie inside the area as
// well as below the limit: a limit beyond the area never lets a copy leave it.
void ByteBuffer::checkPut(std::uint32_t n, const char* message) const {
    // Comparing n with the space left, not position + n with the limit, avoids a 32-bit sum that
    // could wrap.
    if (n > getRemaining()) throw BufferOverflowException(message);
    // The span's last byte stands for all of it: position 0 and n 4 test index 3. Zero bytes have
    // no last byte, and at position 0 the subtraction would wrap.
    if (n != 0) area_.AssertIndexInRange(static_cast<std::size_t>(position_) + n - 1);
}

void ByteBuffer::checkGet(std::uint32_t n, const char* message) const {
    // Position and limit go along so that the reader's error can tell where in the data it
    // stopped.
    if (n > getRemaining()) throw BufferUnderflowException(message, position_, limit_);
    if (n != 0) area_.AssertIndexInRange(static_cast<std::size_t>(position_) + n - 1);
}

// Does no check of its own: callers run checkPut for the same n first.
void ByteBuffer::writeBigEndian(std::uint64_t value, std::uint32_t n) {
    unsigned char* out = area_.getData() + position_;
    // With n = 2 and value 1209 (0x04B9), the shifts are 8 and 0, which gives the bytes 04 B9.
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(value >> (8 * (n - 1 - i)));
    position_ += n;
}

std::uint64_t ByteBuffer::readBigEndian(std::uint32_t n) {
    const unsigned char* in = area_.getData() + position_;
    std::uint64_t value = 0;
    // The reverse of writeBigEndian: 04, then (04 << 8) | B9, is 1209 again. The callers cast to
    // the width they read, so FF FF becomes -1 in getShort.
    for (std::uint32_t i = 0; i < n; ++i) value = (value << 8) | in[i];
    position_ += n;
    return value;
}

void ByteBuffer::put(const unsigned char* bytes, std::uint32_t n) {
    checkPut(n, "buffer overflow: put(apr_byte_t*,apr_uint32_t)");
    if (n != 0) std::memcpy(area_.getData() + position_, bytes, n);
    position_ += n;
}

void ByteBuffer::putShort(std::int16_t value) {
    checkPut(2, "buffer overflow: putShort");
    writeBigEndian(static_cast<std::uint16_t>(value), 2);
}

void ByteBuffer::putInt(std::int32_t value) {
    checkPut(4, "buffer overflow: putInt");
    writeBigEndian(static_cast<std::uint32_t>(value), 4);
}

void ByteBuffer::putLong(std::int64_t value) {
    checkPut(8, "buffer overflow: putLong");
    writeBigEndian(static_cast<std::uint64_t>(value), 8);
}

// The one-byte operations advance before the area check, as the legacy
// buffer did: a failed index check leaves the position one further.
void ByteBuffer::put(unsigned char value) {
    if (position_ >= limit_) throw BufferOverflowException("buffer overflow: put(apr_byte_t)");
    const std::uint32_t index = position_++;
    area_.AssertIndexInRange(index);
    area_.getData()[index] = value;
}

unsigned char ByteBuffer::get() {
    if (position_ >= limit_) throw BufferUnderflowException("buffer underflow: get", position_, limit_);
    const std::uint32_t index = position_++;
    area_.AssertIndexInRange(index);
    return area_.getData()[index];
}

void ByteBuffer::putUTF8(const char* text, std::uint32_t maxLength) {
    static const char* const overflow = "buffer overflow: putUTF8";
    if (text == nullptr) {
        // Tests both header fields together, so that a code page is not written where its length
        // no longer fits.
        if (getRemaining() < UTF8_HEADER_SIZE) throw BufferOverflowException(overflow);
        putShort(CCSID_UTF8);
        putInt(-1);
        return;
    }
    const std::size_t length = std::strlen(text);
    // maxLength counts bytes: "abcde" with a maxLength of 3 stores "abc", nine bytes with the
    // header.
    const std::uint32_t n = length < maxLength ? static_cast<std::uint32_t>(length) : maxLength;
    // A length the reader would take for negative is refused like one that does not fit.
    if (n > LARGEST_LENGTH || static_cast<std::uint64_t>(n) + UTF8_HEADER_SIZE > getRemaining()) {
        throw BufferOverflowException(overflow);
    }
    // The sum cannot wrap after the test above. This adds the area check for the whole record
    // before its first byte is written.
    checkPut(n + UTF8_HEADER_SIZE, overflow);
    putShort(CCSID_UTF8);
    putInt(static_cast<std::int32_t>(n));
    put(reinterpret_cast<const unsigned char*>(text), n);
}

void ByteBuffer::get(unsigned char* destBuffer, std::uint32_t length) {
    checkGet(length, GET_UNDERFLOW);
    if (length != 0) std::memcpy(destBuffer, area_.getData() + position_, length);
    position_ += length;
}

std::int16_t ByteBuffer::getShort() {
    checkGet(2, "buffer underflow: getShort");
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(readBigEndian(2)));
}

std::int32_t ByteBuffer::getInt() {
    checkGet(4, "buffer underflow: getInt");
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(readBigEndian(4)));
}

std::int64_t ByteBuffer::getLong() {
    checkGet(8, "buffer underflow: getLong");
    return static_cast<std::int64_t>(readBigEndian(8));
}

void ByteBuffer::getUTF8(std::string& out) {
    // The code page is already consumed when this throws, so the position stands two bytes
    // further.
    if (getShort() != CCSID_UTF8) throw UTFDataFormatException("CCSID_UTF8 mismatch");
    const std::int32_t n = getInt();
    // Any negative length counts as empty, not only the -1 of a null text.
    if (n <= 0) {
        out.clear();
        return;
    }
    checkGet(static_cast<std::uint32_t>(n), GET_UNDERFLOW);
    out.assign(reinterpret_cast<const char*>(area_.getData() + position_), static_cast<std::size_t>(n));
    position_ += static_cast<std::uint32_t>(n);
}

void ByteBuffer::requireBytes(std::uint32_t n) const { checkGet(n, GET_UNDERFLOW); }

void ByteBuffer::requireElements(std::int64_t count, std::uint32_t elementSize) const {
    // Zero and negative counts pass. Three elements of at least 6 bytes need 18 bytes below the
    // limit; the area itself is tested only when they are read.
    if (count > 0 && static_cast<std::uint64_t>(count) * elementSize > getRemaining()) {
        throw BufferUnderflowException("buffer underflow: count", position_, limit_);
    }
}

}  // namespace communication
}  // namespace agent
