// Writes and reads checksummed type-length-value records of string and 64-bit
// integer fields; AsciiSerializer and BinarySerializer give the two forms. A
// serializer lives on the stack of one thread for one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/tlv/IDataHolder.h"

namespace util {
namespace tlv {

class ISerializer {
public:
    ISerializer() = default;
    ISerializer(const ISerializer&) = delete;
    ISerializer& operator=(const ISerializer&) = delete;
    virtual ~ISerializer() = default;

    // Starts a record at the end of out; fields are appended until endChecksum.
    virtual void beginChecksum(std::string& out) = 0;
    // Requires: inside a beginChecksum ... endChecksum bracket.
    virtual void writeString(uint32_t id, const void* data, size_t length) = 0;
    void writeString(uint32_t id, const std::string& value) { writeString(id, value.data(), value.size()); }
    // Requires: inside the bracket; integer ids start at 1.
    virtual void writeInt(uint32_t id, int64_t value) = 0;
    // Fills in the checksum of everything written since beginChecksum.
    virtual void endChecksum() = 0;

    // Checks the checksum, then hands every field to the holder. Throws
    // util::checksum::encode::Error or util::tlv::ParseError.
    virtual void parse(const char* data, size_t length, IDataHolder& holder) = 0;
    void parse(const std::string& data, IDataHolder& holder) { parse(data.data(), data.size(), holder); }
};

}  // namespace tlv
}  // namespace util
