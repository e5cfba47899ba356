// Field holder for the TLV fuzz targets: wants most ids, refuses some, so that
// both the filling and the skipping paths run; and the check both targets make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "util/checksum/encode/Error.h"
#include "util/tlv/IDataHolder.h"
#include "util/tlv/ISerializer.h"
#include "util/tlv/ParseError.h"

class TlvFieldHolder : public util::tlv::IDataHolder {
public:
    std::string* getStringTarget(uint32_t id) override { return id % 3 == 0 ? nullptr : &strings[id]; }
    int64_t* getIntTarget(uint32_t id) override { return id % 5 == 0 ? nullptr : &ints[id]; }
    // The fields written as one record by the serializer, then read back.
    TlvFieldHolder writtenAndReadBack(util::tlv::ISerializer& serializer) const {
        std::string out;
        serializer.beginChecksum(out);
        for (const auto& field : strings) serializer.writeString(field.first, field.second);
        for (const auto& field : ints) serializer.writeInt(field.first, field.second);
        serializer.endChecksum();
        TlvFieldHolder again;
        serializer.parse(out, again);
        return again;
    }

    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, int64_t> ints;
};

// Parses the bytes as they come, then sealed with a correct checksum (which
// then passes) so that the field walk is reached: only the serializer's
// documented exceptions may leave, and the fields read either way, written
// again, read back the same.
inline void checkParseAndWriteBack(util::tlv::ISerializer& serializer, const char* data, std::size_t size) {
    std::string sealed;
    serializer.beginChecksum(sealed);
    sealed.append(data, size);
    serializer.endChecksum();
    for (const bool isSealed : {false, true}) {
        TlvFieldHolder read;
        try {
            serializer.parse(isSealed ? sealed : std::string(data, size), read);
        } catch (const util::tlv::ParseError&) {
        } catch (const util::checksum::encode::Error&) {
            if (isSealed) __builtin_trap();
        }
        const TlvFieldHolder again = read.writtenAndReadBack(serializer);
        if (again.strings != read.strings || again.ints != read.ints) __builtin_trap();
    }
}
