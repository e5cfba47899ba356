// Field holder for the TLV fuzz targets: wants most ids, refuses some, so that
// both the filling and the skipping paths run.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "util/tlv/IDataHolder.h"
#include "util/tlv/ISerializer.h"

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
