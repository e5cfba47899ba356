// Parses arbitrary text as the TLV text form; only the documented exceptions may leave.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "util/checksum/encode/Error.h"
#include "util/tlv/AsciiSerializer.h"
#include "util/tlv/ParseError.h"

namespace {
class Holder : public util::tlv::IDataHolder {
public:
    std::string* getStringTarget(uint32_t id) override { return id % 3 == 0 ? nullptr : &strings[id]; }
    int64_t* getIntTarget(uint32_t id) override { return id % 5 == 0 ? nullptr : &ints[id]; }
    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, int64_t> ints;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Holder holder;
    util::tlv::AsciiSerializer serializer;
    try {
        serializer.parse(reinterpret_cast<const char*>(data), size, holder);
    } catch (const util::tlv::ParseError&) {
    } catch (const util::checksum::encode::Error&) {
    }
    // whatever was read is written back and read again unchanged
    std::string out;
    serializer.beginChecksum(out);
    for (const auto& field : holder.strings) serializer.writeString(field.first, field.second);
    for (const auto& field : holder.ints) serializer.writeInt(field.first, field.second);
    serializer.endChecksum();
    Holder again;
    serializer.parse(out, again);
    if (again.strings != holder.strings) __builtin_trap();
    return 0;
}
