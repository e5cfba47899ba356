// The common base of every queue that talks over a Unix domain socket: the
// process id written into outgoing frames, the log with its debug switch and
// warning throttle, a 64 KiB frame buffer, the ring of the last 150 received
// messages with the queue mutex that guards it, and the writing and reading of
// frames. The queue's owner calls it under its own lock; a reading thread and
// a consuming thread may use it at once (the mutex guards the received ring).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <apr_pools.h>

#include <boost/circular_buffer.hpp>

#include "mqcomm/MessageQueue.h"
#include "mqcomm/QueueType.h"
#include "util/FlagRegistry.h"

namespace util {
class IClockProvider;
class Log;
class Mutex;
}  // namespace util

namespace mqcomm {

class SocketPipeMessageQueue : public MessageQueue {
public:
    static constexpr size_t receivedMessagesCapacity = 150;
    static constexpr uint64_t warningIntervalSeconds = 180;
    static constexpr uint64_t pendingIOTimeoutMs = 15000;

    ~SocketPipeMessageQueue() override;

    // The queue factory: the socket queue class of a queue type, built with
    // the other values; it opens nothing. Throws MQException code 20 for an
    // unknown type.
    static std::unique_ptr<SocketPipeMessageQueue> newInstance(const std::string& queueName, int32_t pid,
                                                               QueueType type, apr_pool_t* pool, util::Log* log,
                                                               util::FlagRegistry::BoolHandle debugFlag,
                                                               uint64_t sendBufferCapacity);

    void create() override;
    void connect() override;
    void disconnect() override;
    uint64_t countReceivedMessages() override;
    std::shared_ptr<MQMessage> receiveMessage() override;
    void receiveMessages(std::vector<ReceivedMessageEntry>& entries) override;
    std::shared_ptr<MQMessage> receiveManagementMessage() override;
    bool canSend() override { return false; }
    bool canReceive() override { return false; }
    // Throws MQException code 20 without a mutex.
    uint64_t getMemoryUsage() override;

    virtual bool hasNewDiscoveredQueue() { return false; }
    // Throws MQException code 20 here; the server reader hands over a client.
    virtual std::unique_ptr<MessageQueue> getNewDiscoveredQueue(int32_t peerPid);
    // Handles the first byteCount bytes of the frame buffer.
    virtual int32_t handleReceivedBytes(uint64_t byteCount);
    // Throw MQException code 20 here; the sending queues provide them.
    virtual void lockAndSendBufferedMessages();
    virtual uint64_t countMessagesInSendingBuffer();
    virtual int getAcceptedConnection();
    virtual int getMainSocket();
    virtual void addAcceptedConnection(int descriptor);
    virtual void forceCloseAcceptedConnection(int descriptor);
    virtual void* getSocketAddressAsVoid();
    virtual void* getEventAsVoid();
    virtual void* getPipeInstAsVoid();

    // Turns a buffer of whole frames into received messages; returns the
    // sender of the last frame, or 0 when a header or a check failed (the rest
    // of the buffer is dropped). Throws MQException code 20 for an impossible
    // length or an incomplete frame; messages of earlier frames stay.
    virtual int32_t handleReceivedBuffer(const uint8_t* bytes, uint64_t byteCount);

    // Writes the message as one frame; returns its size. Throws MQException
    // code 30, writing nothing, when the frame exceeds the capacity.
    virtual uint64_t prepareBufferForSending(const MQMessage& message, uint8_t* destination, uint64_t capacity);
    // Sleeps 5 ms between two looks at a pending write.
    virtual void waitBeforeNextCheck();
    virtual uint64_t getPendingIOTimeoutMs() { return pendingIOTimeoutMs; }
    // True when the pending write has lasted more than 15000 ms (or its start
    // is unknown or in the future).
    virtual bool pendingIOOperationTimeoutReached();
    virtual void setLastTimeIOWasPending();

    // Reads an 18-byte header. False (with a report) for an unknown marker or a
    // sender that the pid rule refuses; throws MQException code 20 for fewer
    // than 18 bytes.
    [[nodiscard]] bool parseHeader(const uint8_t* bytes, uint64_t byteCount, uint8_t& messageClass,
                                   uint32_t& payloadLength, int32_t& senderPid, uint32_t& frameCheck);
    static uint32_t computeCheck(const uint8_t* payload, uint64_t payloadLength, uint32_t pid);
    // Appends to the received ring, dropping the oldest when full; an empty
    // pointer is not appended.
    void addReceivedMessage(std::shared_ptr<MQMessage> message);

    bool isDebugEnabled() const;
    // The warning throttle: always open while debugging, otherwise once per
    // more than 180 s per queue.
    bool shouldLogWarning();

    int32_t getPid() const { return pid_; }

protected:
    // pool: creates the nested queue mutex when given. log and debugFlag may be
    // null. clock: wall-clock source, null for the local clock; it outlives
    // the queue.
    SocketPipeMessageQueue(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                           util::FlagRegistry::BoolHandle debugFlag, util::IClockProvider* clock = nullptr);

    using ReceivedRing = boost::circular_buffer<std::shared_ptr<MQMessage>>;
    // Hands the received messages over to another queue (this one keeps an
    // empty ring of the same capacity), and takes such a hand-over.
    ReceivedRing takeReceivedMessages();
    void adoptReceivedMessages(ReceivedRing ring);

    bool logAdmits(int level) const;
    bool debugAdmits() const;
    uint64_t nowMillis() const;
    uint64_t nowSeconds() const;
    // Requires: the queue has a mutex (throws MQException code 20 otherwise).
    util::Mutex& requireMutex(const char* context);
    void logInvalidCall(const char* operation);
    [[noreturn]] void throwInvalidCall(const char* operation);
    // Builds the message of one accepted frame (regular, or management when
    // the class and payload say so); empty for an unknown management type.
    static std::shared_ptr<MQMessage> messageOfFrame(uint8_t messageClass, const uint8_t* payload,
                                                     uint32_t payloadLength);

    util::Log* log_;
    int32_t pid_;
    util::FlagRegistry::BoolHandle debugFlag_;
    std::unique_ptr<util::Mutex> mutex_;
    std::unique_ptr<uint8_t[]> messageBuffer_;

private:
    util::IClockProvider* clock_;
    std::atomic<uint64_t> lastWarningTime_;
    std::atomic<uint64_t> lastTimeIOWasPending_;
    boost::circular_buffer<std::shared_ptr<MQMessage>> receivedMessages_;
};

}  // namespace mqcomm
