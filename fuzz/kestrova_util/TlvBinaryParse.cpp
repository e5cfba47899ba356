// Parses arbitrary bytes as the TLV binary form; only the documented exceptions
// may leave, and the fields read, written again, read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TlvFieldHolder.h"
#include "util/checksum/encode/Error.h"
#include "util/tlv/BinarySerializer.h"
#include "util/tlv/ParseError.h"

namespace {

void checkWriteBack(const TlvFieldHolder& read) {
    util::tlv::BinarySerializer serializer;
    const TlvFieldHolder again = read.writtenAndReadBack(serializer);
    if (again.strings != read.strings || again.ints != read.ints) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TlvFieldHolder holder;
    util::tlv::BinarySerializer serializer;
    try {
        serializer.parse(reinterpret_cast<const char*>(data), size, holder);
    } catch (const util::tlv::ParseError&) {
    } catch (const util::checksum::encode::Error&) {
    }
    checkWriteBack(holder);
    // Also parse the bytes sealed with a correct checksum, so the field walk is reached.
    std::string sealed;
    serializer.beginChecksum(sealed);
    sealed.append(reinterpret_cast<const char*>(data), size);
    serializer.endChecksum();
    TlvFieldHolder fields;
    try {
        serializer.parse(sealed, fields);
    } catch (const util::tlv::ParseError&) {
    }
    checkWriteBack(fields);
    return 0;
}
