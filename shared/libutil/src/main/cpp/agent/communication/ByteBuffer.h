// A cursor over a fixed byte area for the big-endian encoding that processes
// use to share a configuration: every operation checks the space left before
// it moves a byte and never grows the area. The area's owner keeps it alive;
// one thread uses a buffer at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "util/Bin.h"

namespace agent {
namespace communication {

class ByteBuffer {
public:
    // The failures carry a fixed message text.
    class Failure : public std::exception {
    public:
        explicit Failure(const char* message) noexcept : message_(message) {}
        const char* what() const noexcept override { return message_; }

    private:
        const char* message_;
    };
    class BufferOverflowException : public Failure {
    public:
        using Failure::Failure;
    };
    class BufferUnderflowException : public Failure {
    public:
        BufferUnderflowException(const char* message, std::uint32_t position, std::uint32_t limit) noexcept
            : Failure(message), position_(position), limit_(limit) {}
        // The buffer's position and limit when the read failed.
        std::uint32_t getPosition() const { return position_; }
        std::uint32_t getLimit() const { return limit_; }

    private:
        std::uint32_t position_;
        std::uint32_t limit_;
    };
    class UTFDataFormatException : public Failure {
    public:
        using Failure::Failure;
    };
    class IndexOutOfBoundsException : public Failure {
    public:
        using Failure::Failure;
    };

    // The code page that marks a UTF-8 string.
    static constexpr std::int16_t CCSID_UTF8 = 1209;
    // The largest length putUTF8 takes, for strings written uncut.
    static constexpr std::uint32_t UNCUT = 0xFFFFFFFFu;
    // The bytes of an empty UTF-8 string: code page and length.
    static constexpr std::uint32_t UTF8_HEADER_SIZE = 6;

    // Over the whole area: position 0, limit the area's size.
    ByteBuffer(unsigned char* data, std::uint32_t size) : area_(data, size), limit_(size) {}
    // A limit beyond the area makes the operations that reach past the area
    // throw util::OutOfRangeException "Out of range".
    ByteBuffer(unsigned char* data, std::uint32_t size, std::uint32_t limit) : area_(data, size), limit_(limit) {}

    std::uint32_t getPosition() const { return position_; }
    std::uint32_t getLimit() const { return limit_; }
    std::uint32_t getRemaining() const { return limit_ > position_ ? limit_ - position_ : 0; }
    const util::Bin& getArea() const { return area_; }

    void put(const unsigned char* bytes, std::uint32_t n);
    void putShort(std::int16_t value);
    void putInt(std::int32_t value);
    void putLong(std::int64_t value);
    void put(unsigned char value);
    void putBoolean(bool value) { put(static_cast<unsigned char>(value ? 1 : 0)); }
    // Code page 1209, the 32-bit length (-1 for a null text) and the bytes up to
    // the first zero byte, at most maxLength of them; nothing is written unless
    // all of it fits.
    void putUTF8(const char* text, std::uint32_t maxLength);

    void get(unsigned char* destBuffer, std::uint32_t length);
    std::int16_t getShort();
    std::int32_t getInt();
    std::int64_t getLong();
    unsigned char get();
    bool getBoolean() { return get() != 0; }
    // A string written by putUTF8; a null or empty one reads as empty. A length
    // beyond the bytes left throws BufferUnderflowException before anything is
    // allocated.
    void getUTF8(std::string& out);

    // Throws BufferUnderflowException, as get(destBuffer, n) would, unless n
    // bytes are left; readers call it before they allocate room for them.
    void requireBytes(std::uint32_t n) const;
    // Throws BufferUnderflowException unless count elements of at least
    // elementSize bytes each can follow; readers call it before they build
    // that many elements.
    void requireElements(std::int64_t count, std::uint32_t elementSize) const;

private:
    void checkPut(std::uint32_t n, const char* message) const;
    void checkGet(std::uint32_t n, const char* message) const;
    void writeBigEndian(std::uint64_t value, std::uint32_t n);
    std::uint64_t readBigEndian(std::uint32_t n);

    util::Bin area_;
    std::uint32_t limit_;
    std::uint32_t position_ = 0;
};

}  // namespace communication
}  // namespace agent
