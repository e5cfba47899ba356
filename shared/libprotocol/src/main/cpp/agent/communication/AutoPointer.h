// A scoped owner of one block of a MessageAllocator: a message root (freed as a
// tree) or a plain block such as an array being replaced. One thread.
#pragma once

#include <protobuf-c/protobuf-c.h>

#include "agent/communication/MessageAllocator.h"

namespace agent {
namespace communication {

class AutoPointer {
public:
    enum class Kind { MESSAGE, BLOCK };

    AutoPointer() = default;
    AutoPointer(MessageAllocator& allocator, void* block, Kind kind) : allocator(&allocator), block(block), kind(kind) {
        MessageAllocator::traceAllocation(&allocator, block, "AutoPointer", nullptr);
    }
    AutoPointer(const AutoPointer&) = delete;
    AutoPointer& operator=(const AutoPointer&) = delete;
    ~AutoPointer() { reset(); }

    void* get() const { return block; }
    // Gives the block up without freeing it.
    void* release() {
        void* held = block;
        block = nullptr;
        return held;
    }
    void reset() noexcept {
        if (block == nullptr) {
            return;
        }
        if (kind == Kind::MESSAGE) {
            MessageAllocator::freeUnpacked(static_cast<ProtobufCMessage*>(block));
        } else {
            allocator->free(block);
        }
        block = nullptr;
    }

private:
    MessageAllocator* allocator = nullptr;
    void* block = nullptr;
    Kind kind = Kind::BLOCK;
};

}  // namespace communication
}  // namespace agent
