/*
 * Stores each registered member as a byte distance from this object and turns it back into an
 * address on use. Writing puts the number of members first and then lets each member write itself.
 * Reading compares that number and visits the members in the same order, so writer and reader must
 * register alike.
 */
#include "technology/ws/config/AttributeCollection.h"

#include <cstdint>

#include "agent/communication/ByteBuffer.h"
#include "util/Preconditions.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::ByteBuffer;

void AttributeCollection::addAttribute(AttributeBase* attribute) {
    KESTROVA_REQUIRE_ARGUMENT(attribute != nullptr && attribute != this);
    // Unsigned subtraction wraps for a member below this subobject and the cast makes it negative;
    // attributeAt wraps back when adding.
    offsets_.push_back(static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(attribute) -
                                                   reinterpret_cast<std::uintptr_t>(this)));
}

AttributeBase* AttributeCollection::attributeAt(std::size_t index) const {
    return reinterpret_cast<AttributeBase*>(reinterpret_cast<std::uintptr_t>(this) + offsets_[index]);
}

void AttributeCollection::syncToBuffer(ByteBuffer& buffer) const {
    buffer.putInt(static_cast<std::int32_t>(offsets_.size()));
    for (std::size_t i = 0; i < offsets_.size(); ++i) attributeAt(i)->syncToBuffer(buffer);
}

void AttributeCollection::syncFromBuffer(ByteBuffer& buffer) {
    const std::int32_t count = buffer.getInt();
    if (count < 0 || static_cast<std::size_t>(count) != offsets_.size()) {
        throw ByteBuffer::IndexOutOfBoundsException("Cannot synchronize from shared memory: Attribute size mismatch.");
    }
    for (std::size_t i = 0; i < offsets_.size(); ++i) attributeAt(i)->syncFromBuffer(buffer);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
