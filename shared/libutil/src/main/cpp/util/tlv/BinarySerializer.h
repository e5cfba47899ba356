// The binary TLV form: big-endian 16-bit checksum, then per field a zig-zag
// varint tag (string 2n, integer 2n-1), a zig-zag varint value or length, and a
// string's bytes. Used inside the byte form of trace links.
#pragma once

#include "util/tlv/RecordSerializer.h"

namespace util {
namespace tlv {

class BinarySerializer : public RecordSerializer {
public:
    using ISerializer::parse;
    using ISerializer::writeString;

    void beginChecksum(std::string& out) override;
    void writeString(uint32_t id, const void* data, size_t length) override;
    void writeInt(uint32_t id, int64_t value) override;
    void endChecksum() override;
    void parse(const char* data, size_t length, IDataHolder& holder) override;
};

}  // namespace tlv
}  // namespace util
