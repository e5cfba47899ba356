// A two-way conversation over a send queue and a receive queue, with the
// management protocol: HELLO when the sending side connects, BYE when the
// conversation ends, and the handling of HELLO and BYE that arrive. On a
// client the primary queue sends and the secondary receives; on a server the
// other way round. Owns both queues; holds no lock (its callers serialise).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mqcomm/IMessageQueueEntry.h"
#include "mqcomm/MessageQueue.h"
#include "util/FlagRegistry.h"

namespace util {
class Log;
}

namespace mqcomm {

class BidirectionalMessageQueue : public IMessageQueueEntry {
public:
    BidirectionalMessageQueue(bool isServer, util::Log* log, util::FlagRegistry::BoolHandle debugFlag);
    // Sends BYE (failures swallowed), then deletes the queues.
    ~BidirectionalMessageQueue() override;

    // Throws MQException code 27 when the queue cannot receive.
    std::shared_ptr<MQMessage> receiveMessage() override;
    // Throws MQException code 28 when the queue cannot send and code 25 when
    // the send queue refuses the message; false when it is not connected.
    [[nodiscard]] bool sendMessage(const MQMessage& message) override;
    const std::string& getName() const override;
    void create() override;
    void connect() override;
    [[nodiscard]] bool removeQueue() override;
    void receiveMessages(std::vector<ReceivedMessageEntry>& entries) override;
    void processManagementMessages() override;
    bool isReceiveBufferEmpty() override;
    void disconnect() override;
    bool canReceive() const override { return getReceiveQueue() != nullptr; }
    bool canSend() const override { return getSendQueue() != nullptr; }
    [[nodiscard]] bool handleManagementMessage(int32_t type) override;
    uint64_t getObjectSize() const override { return sizeof(*this); }
    uint64_t getQueuesMemoryUsage() const override;
    std::shared_ptr<MQMessage> nextReceivedMessage() override;
    void nextReceivedMessages(std::vector<ReceivedMessageEntry>& entries) override;
    std::shared_ptr<MQMessage> nextManagementMessage() override;
    MessageQueue* getSendQueue() const override;

    bool isServer() const { return isServer_; }
    bool isReconnectNeeded() const { return reconnectNeeded_; }

protected:
    MessageQueue* getReceiveQueue() const;
    static const std::string& emptyName();
    // HELLO (20), BYE (30), anything else a plain management message.
    void sendManagementMessage(int32_t type);
    // Once, and only over a connection that stands.
    void sendBye();
    bool isDebugLogEnabled() const;
    bool logAdmits(int level) const;
    [[noreturn]] void throwReceiveDisabled() const;

    std::unique_ptr<MessageQueue> primaryQueue_;
    std::unique_ptr<MessageQueue> secondaryQueue_;
    util::Log* log_;

private:
    bool isServer_;
    bool reconnectNeeded_;
    bool byeSent_;
    util::FlagRegistry::BoolHandle debugFlag_;
};

}  // namespace mqcomm
