// Receives the fields of a parsed TLV value (the trace link implements it).
// Used by the thread that parses.
#pragma once

#include <cstdint>
#include <string>

namespace util {
namespace tlv {

class IDataHolder {
public:
    virtual ~IDataHolder() = default;
    // The string that receives field id, or null when the field is not wanted.
    virtual std::string* getStringTarget(uint32_t id) = 0;
    // The integer that receives field id, or null when the field is not wanted.
    virtual int64_t* getIntTarget(uint32_t id) = 0;
};

}  // namespace tlv
}  // namespace util
