// An attribute holding a list whose elements one codec of AttributeCodecs.h
// writes and reads, after a count of them. Reading empties the list first and
// keeps the elements read before a failure; a count that cannot fit in the
// bytes left is refused before any element is built. Owned by its collection
// (see AttributeBase).
#pragma once

#include <utility>
#include <vector>

#include "technology/ws/config/Attribute.h"
#include "technology/ws/config/AttributeCodecs.h"

namespace technology {
namespace ws {
namespace config {

template <class Codec>
class ListAttribute : public Attribute<std::vector<typename Codec::Value> > {
public:
    using Element = typename Codec::Value;

    ListAttribute() = default;
    explicit ListAttribute(std::vector<Element> value) : Attribute<std::vector<Element> >(std::move(value)) {}

    void syncToBuffer(ByteBuffer& buffer) const override {
        writeCount(buffer, this->value_.size());
        for (const Element& element : this->value_) Codec::write(buffer, element);
    }

    void syncFromBuffer(ByteBuffer& buffer) override {
        this->value_.clear();
        const std::int32_t count = readCount(buffer, Codec::MINIMUM_SIZE);
        for (std::int32_t i = 0; i < count; ++i) {
            Element element{};
            Codec::read(buffer, element);
            this->value_.push_back(std::move(element));
        }
    }
};

}  // namespace config
}  // namespace ws
}  // namespace technology
