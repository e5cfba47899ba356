// Parses arbitrary text as the TLV text form; only the documented exceptions may leave.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TlvFieldHolder.h"
#include "util/checksum/encode/Error.h"
#include "util/tlv/AsciiSerializer.h"
#include "util/tlv/ParseError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TlvFieldHolder holder;
    util::tlv::AsciiSerializer serializer;
    try {
        serializer.parse(reinterpret_cast<const char*>(data), size, holder);
    } catch (const util::tlv::ParseError&) {
    } catch (const util::checksum::encode::Error&) {
    }
    // whatever was read is written back and read again unchanged
    if (holder.writtenAndReadBack(serializer).strings != holder.strings) __builtin_trap();
    return 0;
}
