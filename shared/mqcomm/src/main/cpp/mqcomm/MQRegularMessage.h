// A regular message: the bytes that the dispatcher hands to the host agent, or
// that the host agent sent. Owns a copy of its payload; immutable; any thread.
#pragma once

#include <memory>

#include "mqcomm/MQMessage.h"

namespace mqcomm {

class MQRegularMessage : public MQMessage {
public:
    // Copies byteCount bytes. Requires: bytes holds byteCount bytes (may be null
    // when byteCount is 0). Throws std::bad_alloc.
    MQRegularMessage(const uint8_t* bytes, uint64_t byteCount);

    // The message's own bytes, the same on every call.
    MessageBytes getData() const override { return MessageBytes(payload_.get()); }
    uint64_t getMemorySize() const override { return sizeof(MQRegularMessage) + getLength(); }

private:
    std::unique_ptr<uint8_t[]> payload_;
};

}  // namespace mqcomm
