// One endpoint of a local stream connection that carries framed messages: the
// interface every queue of the host-agent link implements, with the queue's
// full name ("KESTROVA@<pid>@<name>") and its base name. Owned by whoever
// creates it; the names are fixed at construction and readable from any
// thread, locking of the operations is the business of the subclasses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "mqcomm/MQMessage.h"
#include "mqcomm/ReceivedMessageEntry.h"

namespace mqcomm {

class MessageQueue : private boost::noncopyable {
public:
    // pid: the owner's process id.
    MessageQueue(const std::string& queueName, int32_t pid);
    virtual ~MessageQueue() = default;

    virtual void create() {}
    virtual void connect() {}
    virtual void disconnect() {}
    [[nodiscard]] virtual bool removeQueue() { return false; }
    virtual uint64_t countReceivedMessages() { return 0; }
    // True when the message was queued or sent.
    [[nodiscard]] virtual bool sendMessage(const MQMessage& message);
    virtual std::shared_ptr<MQMessage> receiveMessage() { return nullptr; }
    // Appends every waiting message, oldest first.
    virtual void receiveMessages(std::vector<ReceivedMessageEntry>& entries);
    // The oldest received message when it is a management message; otherwise
    // empty, and the message stays.
    virtual std::shared_ptr<MQMessage> receiveManagementMessage() { return nullptr; }
    virtual bool isConnected() { return false; }
    // The three defaults throw MQException code 20.
    virtual bool canSend();
    virtual bool canReceive();
    virtual void readFromSocketPipeWithoutReceiverThread();
    virtual uint64_t getMemoryUsage();

    const std::string& getQueueName() const { return queueName_; }
    const std::string& getBaseQueueName() const { return baseQueueName_; }

protected:
    [[noreturn]] void throwInternal(const std::string& message) const;

private:
    std::string queueName_;
    std::string baseQueueName_;
};

}  // namespace mqcomm
