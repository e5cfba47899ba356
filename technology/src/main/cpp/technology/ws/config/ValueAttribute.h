// An attribute whose whole value is written and read by one codec of
// AttributeCodecs.h. Owned by its collection (see AttributeBase).
#pragma once

#include <utility>

#include "technology/ws/config/Attribute.h"
#include "technology/ws/config/AttributeCodecs.h"

namespace technology {
namespace ws {
namespace config {

template <class Codec>
class ValueAttribute : public Attribute<typename Codec::Value> {
public:
    using Value = typename Codec::Value;

    ValueAttribute() = default;
    explicit ValueAttribute(Value value) : Attribute<Value>(std::move(value)) {}

    void syncToBuffer(ByteBuffer& buffer) const override { Codec::write(buffer, this->value_); }
    void syncFromBuffer(ByteBuffer& buffer) override { Codec::read(buffer, this->value_); }
};

}  // namespace config
}  // namespace ws
}  // namespace technology
