// The 18-byte header in front of every frame, in host form. Encoding and
// decoding fix the wire layout (little-endian, no padding) whatever the host's
// byte order; plain value, any thread.
#pragma once

#include <cstdint>

namespace mqcomm {

struct FrameHeader {
    uint8_t marker;
    uint8_t messageClass;
    uint32_t payloadLength;
    int64_t senderPid;
    uint32_t frameCheck;

    // Requires: destination holds at least frameHeaderSize bytes.
    void writeTo(uint8_t* destination) const;
    // Requires: source holds at least frameHeaderSize bytes.
    static FrameHeader readFrom(const uint8_t* source);
};

}  // namespace mqcomm
