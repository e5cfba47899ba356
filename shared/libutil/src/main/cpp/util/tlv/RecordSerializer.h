// The state both TLV forms keep while one record is written: the string the
// record goes to and where its checksum field lies. AsciiSerializer and
// BinarySerializer derive from it; one thread, one record at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/tlv/ISerializer.h"

namespace util {
namespace tlv {

class RecordSerializer : public ISerializer {
protected:
    // Starts a record at the end of out with a checksum field of the given
    // width, filled until endRecord.
    void beginRecord(std::string& out, size_t checksumWidth, char fill);
    // Grows the record by size bytes and returns where they start.
    // Requires: inside a record.
    char* appendToRecord(size_t size);
    // The checksum of everything written after the checksum field.
    uint16_t computeChecksum() const;
    // The checksum field, to be filled by the form.
    char* checksumField() { return &(*output_)[checksumIndex_]; }
    void endRecord();

private:
    std::string* output_ = nullptr;
    size_t checksumIndex_ = 0;
    size_t checksumWidth_ = 0;
};

}  // namespace tlv
}  // namespace util
