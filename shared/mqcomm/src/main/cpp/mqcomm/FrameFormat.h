// The frame that the agent and the host monitoring agent exchange over the local
// socket: an 18-byte little-endian header, then the payload. Both sides compute
// the same frame check, so every constant here binds the peer as well.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mqcomm {

constexpr size_t frameHeaderSize = 18;
// The size of a queue's frame buffers and of one piece of a large frame.
constexpr size_t frameBufferSize = 65536;
// The largest payload that fits one frame buffer.
constexpr size_t maxPayloadInFrameBuffer = frameBufferSize - frameHeaderSize;
// The largest payload that the reassembling reader accepts (32 MiB).
constexpr size_t maxReassembledPayload = 33554432;

constexpr uint8_t frameMarker = 2;
constexpr uint8_t legacyFrameMarker = 1;
constexpr int32_t managementMessageClass = 100;
constexpr int32_t regularMessageClass = 1;

// The management payload: "HVSTMQ", version, type.
constexpr char managementMarker[] = "HVSTMQ";
constexpr size_t managementMarkerLength = 6;
constexpr size_t managementPayloadSize = managementMarkerLength + 2;
constexpr uint8_t managementVersion = 1;

// The fixed addend of the frame check that both sides share.
constexpr uint32_t frameCheckAddend = 0x4B455354u;

// The frame check over a payload, seeded with a process id: groups of payload
// bytes read big-endian and XORed into (pid + addend); the bytes at indexes
// 4, 8, 12, ... are not covered, as the peer expects.
uint32_t computeFrameCheck(const uint8_t* payload, size_t length, uint32_t pid);

// True when a payload of a class-100 frame is a management payload: at least
// 8 bytes, "HVSTMQ", version 1 and a type other than 100.
bool isManagementPayload(const uint8_t* payload, size_t length);

}  // namespace mqcomm
