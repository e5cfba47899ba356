// A record of attributes that syncs them all, in registration order, after a
// count of them; being an attribute itself, it can be registered inline in
// another collection. The attributes are data members of the derived class,
// which registers them in its constructor. Members are found by their place
// inside the object, so a copy (or an assignment) addresses its own members
// and never its source's. Used by one thread at a time while syncing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "technology/ws/config/AttributeBase.h"

namespace technology {
namespace ws {
namespace config {

class AttributeCollection : public AttributeBase {
public:
    void syncToBuffer(agent::communication::ByteBuffer& buffer) const override;
    // A stored count that differs from the registered one throws
    // ByteBuffer::IndexOutOfBoundsException before any attribute changes.
    void syncFromBuffer(agent::communication::ByteBuffer& buffer) override;

    std::size_t getAttributeCount() const { return offsets_.size(); }

protected:
    AttributeCollection() = default;
    AttributeCollection(const AttributeCollection&) = default;
    AttributeCollection& operator=(const AttributeCollection&) = default;
    ~AttributeCollection() override = default;

    // Appends to the registration order, which is the encoding order.
    // Requires: attribute is a data member of the derived object (never this).
    void addAttribute(AttributeBase* attribute);

private:
    AttributeBase* attributeAt(std::size_t index) const;

    // Distance of each member from this subobject, in registration order.
    std::vector<std::ptrdiff_t> offsets_;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
