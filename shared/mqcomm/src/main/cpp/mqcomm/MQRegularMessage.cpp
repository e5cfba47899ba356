/*
 * Copies the payload, so the caller's buffer may go once the constructor returns.
 */
#include "mqcomm/MQRegularMessage.h"

#include <cstring>

#include "mqcomm/FrameFormat.h"

namespace mqcomm {

MQRegularMessage::MQRegularMessage(const uint8_t* bytes, uint64_t byteCount)
    : MQMessage(TYPE_REGULAR, byteCount, regularMessageClass), payload_(new uint8_t[byteCount]) {
    // memcpy must not be given a null pointer, even for 0 bytes.
    if (byteCount != 0) {
        std::memcpy(payload_.get(), bytes, byteCount);
    }
}

}  // namespace mqcomm
