// Builds received frames for the reader tests, also malformed ones: any
// marker, class, sender pid and check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/FrameHeader.h"

namespace mqtest {

inline std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Gives eight bytes: the six-letter tag, then version and type. Version 1 with type 20 makes a
// HELLO, type 30 a BYE.
inline std::vector<uint8_t> managementPayload(uint8_t version, uint8_t type) {
    std::vector<uint8_t> payload = bytesOf("HVSTMQ");
    payload.push_back(version);
    payload.push_back(type);
    return payload;
}

// The defaults describe a well-formed regular frame from pid 42; a test changes just the field it
// wants to spoil.
struct FrameSpec {
    uint8_t marker = 2;
    uint8_t messageClass = 1;
    int64_t senderPid = 42;
    int64_t checkDelta = 0;  // added to the right check
    // Negative means the real payload size, which leaves 0 usable as an override.
    int64_t lengthOverride = -1;
};

inline std::vector<uint8_t> buildFrame(const std::vector<uint8_t>& payload, const FrameSpec& spec = FrameSpec()) {
    mqcomm::FrameHeader header;
    header.marker = spec.marker;
    header.messageClass = spec.messageClass;
    // Only the header field changes; the check and the appended bytes still follow the real
    // payload.
    header.payloadLength =
        spec.lengthOverride >= 0 ? static_cast<uint32_t>(spec.lengthOverride) : static_cast<uint32_t>(payload.size());
    header.senderPid = spec.senderPid;
    // The addition wraps at 32 bits, so a delta of -1 gives one less than the right check.
    header.frameCheck =
        mqcomm::computeFrameCheck(payload.data(), payload.size(), static_cast<uint32_t>(spec.senderPid)) +
        static_cast<uint32_t>(spec.checkDelta);
    std::vector<uint8_t> frame(mqcomm::frameHeaderSize);
    header.writeTo(frame.data());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

inline std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace mqtest
