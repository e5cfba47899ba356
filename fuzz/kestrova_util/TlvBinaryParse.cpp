// Parses arbitrary bytes as the TLV binary form; only the documented exceptions may leave.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "util/checksum/encode/Error.h"
#include "util/tlv/BinarySerializer.h"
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
    util::tlv::BinarySerializer serializer;
    try {
        serializer.parse(reinterpret_cast<const char*>(data), size, holder);
    } catch (const util::tlv::ParseError&) {
    } catch (const util::checksum::encode::Error&) {
    }
    // Also parse the bytes sealed with a correct checksum, so the field walk is reached.
    std::string sealed;
    serializer.beginChecksum(sealed);
    sealed.append(reinterpret_cast<const char*>(data), size);
    serializer.endChecksum();
    Holder fields;
    try {
        serializer.parse(sealed, fields);
    } catch (const util::tlv::ParseError&) {
    }
    return 0;
}
