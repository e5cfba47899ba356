// What a configuration object writes with syncToBuffer into a buffer of a
// given capacity, for the buffer round-trip fuzz targets. Fuzz-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent/communication/ByteBuffer.h"

namespace bufferfuzz {

// The bytes `object` writes; empty when they do not fit in capacity.
template <class Object>
std::vector<unsigned char> written(const Object& object, std::size_t capacity) {
    std::vector<unsigned char> area(capacity);
    agent::communication::ByteBuffer buffer(area.data(), static_cast<std::uint32_t>(area.size()));
    try {
        object.syncToBuffer(buffer);
    } catch (const agent::communication::ByteBuffer::BufferOverflowException&) {
        return {};
    }
    area.resize(buffer.getPosition());
    return area;
}

}  // namespace bufferfuzz
