// Texts by name (captured headers, trigger headers): the count of entries,
// then each key and value as UTF8, in ascending key order. Reading empties the
// map first; a key read twice keeps the value read last. Owned by its
// collection (see AttributeBase).
#pragma once

#include <map>
#include <string>

#include "technology/ws/config/Attribute.h"

namespace technology {
namespace ws {
namespace config {

class StringStringMapAttribute : public Attribute<std::map<std::string, std::string> > {
public:
    void syncToBuffer(agent::communication::ByteBuffer& buffer) const override;
    void syncFromBuffer(agent::communication::ByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
