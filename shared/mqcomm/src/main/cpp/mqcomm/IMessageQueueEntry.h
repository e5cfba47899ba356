// One end of a two-way conversation with the host agent as its owner sees it:
// send and receive messages, HELLO when the sending side connects, BYE when it
// goes away. Owned by the client transport; its callers serialise every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "mqcomm/MQMessage.h"
#include "mqcomm/ReceivedMessageEntry.h"

namespace mqcomm {

class MessageQueue;

class IMessageQueueEntry : private boost::noncopyable {
public:
    // The next regular message, empty when none; management messages met on
    // the way are handled.
    virtual std::shared_ptr<MQMessage> receiveMessage() = 0;
    [[nodiscard]] virtual bool sendMessage(const MQMessage& message) = 0;
    virtual const std::string& getName() const = 0;
    virtual void create() = 0;
    virtual void connect() = 0;
    [[nodiscard]] virtual bool removeQueue() = 0;
    virtual ~IMessageQueueEntry() = default;
    virtual void receiveMessages(std::vector<ReceivedMessageEntry>& entries) = 0;
    // Handles the HELLO and BYE messages at the head of the received messages.
    virtual void processManagementMessages() = 0;
    virtual bool isReceiveBufferEmpty() = 0;
    virtual void disconnect() = 0;
    virtual bool canReceive() const = 0;
    virtual bool canSend() const = 0;
    // True: go on; false: the caller disconnects the sending side.
    [[nodiscard]] virtual bool handleManagementMessage(int32_t type) = 0;
    virtual uint64_t getObjectSize() const = 0;
    virtual uint64_t getQueuesMemoryUsage() const = 0;
    virtual std::shared_ptr<MQMessage> nextReceivedMessage() = 0;
    virtual void nextReceivedMessages(std::vector<ReceivedMessageEntry>& entries) = 0;
    virtual std::shared_ptr<MQMessage> nextManagementMessage() = 0;
    virtual MessageQueue* getSendQueue() const = 0;
};

}  // namespace mqcomm
