/*
 * Writes a text map as a count and its key and value pairs, and rebuilds it from the same layout.
 */
#include "technology/ws/config/StringStringMapAttribute.h"

#include "technology/ws/config/AttributeCodecs.h"

namespace technology {
namespace ws {
namespace config {

void StringStringMapAttribute::syncToBuffer(ByteBuffer& buffer) const {
    writeCount(buffer, value_.size());
    for (const auto& entry : value_) {
        writeUncutUtf8(buffer, entry.first);
        writeUncutUtf8(buffer, entry.second);
    }
}

void StringStringMapAttribute::syncFromBuffer(ByteBuffer& buffer) {
    value_.clear();
    const std::int32_t count = readCount(buffer, 2 * ByteBuffer::UTF8_HEADER_SIZE);
    for (std::int32_t i = 0; i < count; ++i) {
        // The key needs its own statement: within one assignment C++17 evaluates the right side
        // first, so the value would be read from the key's bytes.
        std::string key = readUtf8(buffer);
        value_[std::move(key)] = readUtf8(buffer);
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
