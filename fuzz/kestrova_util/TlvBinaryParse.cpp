// Parses arbitrary bytes as the TLV binary form, as they come and sealed with a
// correct checksum: only the documented exceptions may leave, and the string
// and integer fields read, written again, read back the same.
#include <cstddef>
#include <cstdint>

#include "TlvFieldHolder.h"
#include "util/tlv/BinarySerializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    util::tlv::BinarySerializer serializer;
    checkParseAndWriteBack(serializer, reinterpret_cast<const char*>(data), size);
    return 0;
}
