// The text TLV form: ";" and four hexadecimal checksum digits, then per field
// ";<id>h<hex bytes>" or ";<id>i<decimal>". Travels in HTTP headers inside the
// string form of trace links.
#pragma once

#include "util/tlv/RecordSerializer.h"

namespace util {
namespace tlv {

class AsciiSerializer : public RecordSerializer {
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
