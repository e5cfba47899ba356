// A message that the local queues carry: the base class is also the plain
// management message; HELLO, BYE and regular messages derive from it. Immutable
// once handed to a queue (only the sender may set the class before sending);
// shared between queues and users through shared pointers, read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mqcomm/MessageBytes.h"

namespace mqcomm {

class MQMessage {
public:
    // Message types.
    static constexpr int32_t TYPE_MANAGEMENT = 1;
    static constexpr int32_t TYPE_HELLO = 20;
    static constexpr int32_t TYPE_BYE = 30;
    static constexpr int32_t TYPE_REGULAR = 100;

    // A plain management message: version 1, type 1, length 8, class 100.
    MQMessage();
    virtual ~MQMessage() = default;
    MQMessage(const MQMessage&) = delete;
    MQMessage& operator=(const MQMessage&) = delete;

    // The payload: the management payload, built anew on every call, or the
    // regular message's own bytes.
    virtual MessageBytes getData() const;
    virtual uint64_t getLength() const { return length_; }
    virtual int32_t getType() const { return type_; }
    // The memory the message holds, for the queues' estimates.
    virtual uint64_t getMemorySize() const { return sizeof(MQMessage); }

    bool isManagementMessage() const { return type_ != TYPE_REGULAR; }
    int32_t getMessageClass() const { return messageClass_; }
    // Requires: the message is not yet shared with a queue.
    void setMessageClass(int32_t messageClass) { messageClass_ = messageClass; }
    uint8_t getVersion() const { return version_; }

    // Writes "HVSTMQ", version and type; returns 8.
    // Requires: destination holds at least 8 bytes.
    size_t writeManagementPayload(uint8_t* destination) const;
    static size_t getManagementPayloadSize();

    // The management message that a received management payload names (HELLO,
    // BYE or plain), or an empty pointer for no payload, length 0, or another
    // type. The type is the payload byte at index managementSize - 1.
    // Requires: payload holds payloadLength bytes.
    static std::shared_ptr<MQMessage> fromReceivedBytes(const uint8_t* payload, uint64_t payloadLength,
                                                        size_t managementSize);

protected:
    MQMessage(int32_t type, uint64_t length, int32_t messageClass);

private:
    uint8_t version_;
    int32_t type_;
    uint64_t length_;
    int32_t messageClass_;
};

}  // namespace mqcomm
