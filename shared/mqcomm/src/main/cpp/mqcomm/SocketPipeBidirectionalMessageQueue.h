// The bidirectional queue of this system: one socket queue carries both
// directions. A client's socket queue writes and reads the host agent's
// socket (it reads on demand, before taking messages); a server's listens.
// Owns its socket queue; its callers serialise every call.
#pragma once

#include <apr_pools.h>

#include <cstdint>
#include <string>

#include "mqcomm/BidirectionalMessageQueue.h"
#include "mqcomm/QueueType.h"

namespace mqcomm {

class SocketPipeBidirectionalMessageQueue : public BidirectionalMessageQueue {
public:
    // Creates the socket queue through the queue factory; nothing connects.
    // Throws MQException code 20 for a client that cannot send or a server
    // that cannot receive.
    SocketPipeBidirectionalMessageQueue(const std::string& queueName, bool isServer, bool canReceiveMessages,
                                        bool canSendMessages, int32_t pid, apr_pool_t* pool, util::Log* log,
                                        util::FlagRegistry::BoolHandle debugFlag, uint64_t sendBufferCapacity);

    // Says BYE while the socket queue's own operations are still reachable.
    ~SocketPipeBidirectionalMessageQueue() override;

    static QueueType determineTypeOfQueue(bool isServer, bool canReceiveMessages, bool canSendMessages,
                                          const std::string& queueName);

    const std::string& getName() const override;
    // A client connects here already and sends HELLO.
    void create() override;
    void connect() override;
    [[nodiscard]] bool removeQueue() override { return true; }
    bool canReceive() const override;
    bool canSend() const override;
    [[nodiscard]] bool handleManagementMessage(int32_t type) override;
    uint64_t getObjectSize() const override { return sizeof(*this); }
    std::shared_ptr<MQMessage> nextReceivedMessage() override;
    std::shared_ptr<MQMessage> nextManagementMessage() override;
    MessageQueue* getSendQueue() const override;
    // Reads the server's socket; a client reads inside the two calls above.
    void readFromSocketPipeWithoutReceiverThread();

private:
    bool clientReads() const;
};

}  // namespace mqcomm
