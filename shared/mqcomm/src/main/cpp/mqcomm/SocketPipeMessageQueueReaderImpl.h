// The listening end of a local message queue: a Unix socket that accepts
// clients (root or the socket directory's owner), reads their frames on the
// caller's thread and hands a client, with what it has sent so far, over to a
// discovered queue of its own, which accepts only that client's process's
// frames. Nothing in the agent creates one; a serving process owns it and
// calls it from one thread at a time.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mqcomm/ReceivingBufferQueue.h"

namespace mqcomm {

class SocketPipeMessageQueueReaderImpl : public ReceivingBufferQueue {
public:
    static constexpr int waitMs = 10;
    static constexpr int listenBacklog = 5;
    static constexpr int receiveTimeoutSeconds = 5;
    // One run reads at most this much, so a flooding client cannot hold it.
    static constexpr uint64_t runByteLimit = 1u << 20;

    SocketPipeMessageQueueReaderImpl(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                                     util::FlagRegistry::BoolHandle debugFlag, uint64_t capacity);
    // Disconnects.
    ~SocketPipeMessageQueueReaderImpl() override;

    void create() override {}
    // Creates the listening socket (mode 0777 in a directory others cannot
    // write). Throws MQException code 29.
    void connect() override;
    void disconnect() override;
    bool isConnected() override { return fd_ != -1; }
    bool canReceive() override { return true; }
    // Accepts and reads until a pass brings nothing. Throws MQException code
    // 26 for a failed wait or accept.
    void readFromSocketPipeWithoutReceiverThread() override;
    bool hasNewDiscoveredQueue() override;
    // Hands the oldest client over; its process id is the one its socket
    // credentials give (peerPid only when they cannot be read). Throws
    // MQException code 20 without a client.
    std::unique_ptr<MessageQueue> getNewDiscoveredQueue(int32_t peerPid) override;
    int getAcceptedConnection() override;
    int getMainSocket() override { return fd_; }
    void addAcceptedConnection(int descriptor) override;
    void forceCloseAcceptedConnection(int descriptor) override;
    void* getSocketAddressAsVoid() override { return &socketAddress_; }
    uint64_t getTotalMemoryUsage() override;

    static std::string makeDiscoveredQueueName(const std::string& baseName, int descriptor);

protected:
    // What a queue hands over to its discovered queue.
    struct Handover {
        int listeningDescriptor;
        int acceptedDescriptor;
        ReceivedRing receivedMessages;
        std::string baseName;
        int32_t peerPid;
        apr_pool_t* pool;
        util::Log* log;
        util::FlagRegistry::BoolHandle debugFlag;
        uint64_t capacity;
        const uint8_t* unframedBytes;
        uint64_t unframedCount;
        uid_t trustedOwner;
    };

    // The accepted-connection constructor.
    explicit SocketPipeMessageQueueReaderImpl(Handover& handover);

    // Builds the discovered queue of this class.
    virtual std::unique_ptr<MessageQueue> makeDiscoveredQueue(Handover& handover);
    std::unique_ptr<MessageQueue> handOverOldest(int32_t peerPid, const char* missingText);

    const std::vector<int>& acceptedConnections() const { return acceptedConnections_; }
    void closeAcceptedConnections();

private:
    bool gatedLineAdmits(int level);
    void setReceiveTimeout(int descriptor, const char* where);
    // Accepts one client; false when it was refused.
    [[nodiscard]] bool acceptClient();
    // Reads one client once; false when it has closed (it is reaped then).
    [[nodiscard]] bool readClient(int descriptor, uint8_t* buffer, uint64_t& bytesRead);

    struct sockaddr_un socketAddress_;
    int fd_;
    std::vector<int> acceptedConnections_;
    apr_pool_t* pool_;
    std::string socketName_;
    std::string socketPath_;
    bool closeFileDescriptorOnExit_;
    uid_t trustedOwner_;
};

}  // namespace mqcomm
