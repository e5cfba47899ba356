/*
 * Gives the frame its wire form: the header fields are written and read byte by byte at fixed
 * offsets, and a check value is worked out over the payload. The header code only carries the
 * check; it neither computes nor compares it. Decoding hands back marker, class and length as they
 * were read, without judging them.
 */
#include "mqcomm/FrameFormat.h"

#include <cstring>
#include <type_traits>

#include "mqcomm/FrameHeader.h"

namespace mqcomm {

uint32_t computeFrameCheck(const uint8_t* payload, size_t length, uint32_t pid) {
    uint32_t check = pid + frameCheckAddend;
    // With pid 1 and payload 01 02 03 04 05 06, check starts at 0x4B455355, takes 0x01020304 at
    // index 4, where 05 is skipped, then 0x06 at the end, which gives 0x4A475057.
    uint32_t group = 0;
    for (size_t i = 0; i < length; ++i) {
        if (i != 0 && i % 4 == 0) {
            // The byte that closes a group is left out: the peer does the same.
            check ^= group;
            group = 0;
        } else {
            group = (group << 8) | payload[i];
        }
    }
    return check ^ group;
}

bool isManagementPayload(const uint8_t* payload, size_t length) {
    // The length test must come first, since the later ones read up to index 7.
    return length >= managementPayloadSize && std::memcmp(payload, managementMarker, managementMarkerLength) == 0 &&
           payload[managementMarkerLength] == managementVersion &&
           payload[managementMarkerLength + 1] != managementMessageClass;
}

namespace {

template <class T>
void putLittleEndian(uint8_t* destination, T value) {
    using Unsigned = typename std::make_unsigned<T>::type;
    Unsigned bits = static_cast<Unsigned>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        destination[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

template <class T>
T getLittleEndian(const uint8_t* source) {
    using Unsigned = typename std::make_unsigned<T>::type;
    Unsigned bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Widened before the shift: a byte promoted to int could not be shifted by the 56 bits
        // that the top byte of an int64_t needs.
        bits |= static_cast<Unsigned>(source[i]) << (8 * i);
    }
    return static_cast<T>(bits);
}

}  // namespace

void FrameHeader::writeTo(uint8_t* destination) const {
    destination[0] = marker;
    destination[1] = messageClass;
    putLittleEndian(destination + 2, payloadLength);
    putLittleEndian(destination + 6, senderPid);
    putLittleEndian(destination + 14, frameCheck);
}

FrameHeader FrameHeader::readFrom(const uint8_t* source) {
    FrameHeader header;
    header.marker = source[0];
    header.messageClass = source[1];
    header.payloadLength = getLittleEndian<uint32_t>(source + 2);
    header.senderPid = getLittleEndian<int64_t>(source + 6);
    header.frameCheck = getLittleEndian<uint32_t>(source + 14);
    return header;
}

}  // namespace mqcomm
