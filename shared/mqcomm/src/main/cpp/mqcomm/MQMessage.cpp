/*
 * Builds the management payload and turns a received one back into a message object. Both
 * directions rely on one layout: marker at indexes 0 to 5, version at 6, type at 7. Reading looks
 * at the type byte alone; marker and version are the business of isManagementPayload.
 */
#include "mqcomm/MQMessage.h"

#include <cstring>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQByeMessage.h"
#include "mqcomm/MQHelloMessage.h"

namespace mqcomm {

MQMessage::MQMessage() : MQMessage(TYPE_MANAGEMENT, managementPayloadSize, managementMessageClass) {}

MQMessage::MQMessage(int32_t type, uint64_t length, int32_t messageClass)
    : version_(managementVersion), type_(type), length_(length), messageClass_(messageClass) {}

MessageBytes MQMessage::getData() const {
    // The write below always fills 8 bytes, so a subclass that passes a shorter length must
    // override getData, as the regular message does.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length_]);
    writeManagementPayload(bytes.get());
    return MessageBytes(std::move(bytes));
}

size_t MQMessage::writeManagementPayload(uint8_t* destination) const {
    std::memcpy(destination, managementMarker, managementMarkerLength);
    destination[managementMarkerLength] = version_;
    destination[managementMarkerLength + 1] = static_cast<uint8_t>(type_);
    return managementPayloadSize;
}

size_t MQMessage::getManagementPayloadSize() { return managementPayloadSize; }

std::shared_ptr<MQMessage> MQMessage::fromReceivedBytes(const uint8_t* payload, uint64_t payloadLength,
                                                        size_t managementSize) {
    // With managementSize 8, a 7-byte payload is refused here, because index 7 would lie past its
    // end.
    if (payload == nullptr || payloadLength == 0 || managementSize == 0 || payloadLength < managementSize) {
        return nullptr;
    }
    switch (payload[managementSize - 1]) {
        case TYPE_HELLO:
            return std::make_shared<MQHelloMessage>();
        case TYPE_BYE:
            return std::make_shared<MQByeMessage>();
        case TYPE_MANAGEMENT:
            return std::make_shared<MQMessage>();
        default:
            return nullptr;
    }
}

}  // namespace mqcomm
