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
    AutoPointer(MessageAllocator& allocator, void* block, Kind kind)
        : allocator_(&allocator), block_(block), kind_(kind) {
        MessageAllocator::traceAllocation(&allocator, block, "AutoPointer", nullptr);
    }
    AutoPointer(const AutoPointer&) = delete;
    AutoPointer& operator=(const AutoPointer&) = delete;
    ~AutoPointer() { reset(); }

    void* get() const { return block_; }
    // Gives the block up without freeing it.
    void* release() {
        void* held = block_;
        block_ = nullptr;
        return held;
    }
    // Frees what is held, then holds block.
    void reset(MessageAllocator& allocator, void* block, Kind kind) noexcept {
        reset();
        allocator_ = &allocator;
        block_ = block;
        kind_ = kind;
        MessageAllocator::traceAllocation(&allocator, block, "AutoPointer", nullptr);
    }
    void reset() noexcept {
        if (block_ == nullptr) {
            return;
        }
        if (kind_ == Kind::MESSAGE) {
            MessageAllocator::freeUnpacked(static_cast<ProtobufCMessage*>(block_));
        } else {
            allocator_->free(block_);
        }
        block_ = nullptr;
    }

private:
    MessageAllocator* allocator_ = nullptr;
    void* block_ = nullptr;
    Kind kind_ = Kind::BLOCK;
};

}  // namespace communication
}  // namespace agent
