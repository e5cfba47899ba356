// The payload bytes of a queue message as its getData hands them out: either
// borrowed from a regular message, which keeps them, or a fresh array built for
// a management message and owned by this holder. Used by one thread.
#pragma once

#include <cstdint>
#include <memory>

namespace mqcomm {

class MessageBytes {
public:
    // Borrows bytes that outlive the holder.
    explicit MessageBytes(const uint8_t* borrowed) : data_(borrowed) {}
    explicit MessageBytes(std::unique_ptr<uint8_t[]> owned) : owned_(std::move(owned)), data_(owned_.get()) {}

    const uint8_t* data() const { return data_; }
    bool isOwned() const { return owned_ != nullptr; }

private:
    std::unique_ptr<uint8_t[]> owned_;
    const uint8_t* data_;
};

}  // namespace mqcomm
