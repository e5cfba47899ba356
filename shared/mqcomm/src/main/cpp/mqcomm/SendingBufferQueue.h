// The send path of every socket queue: frames each outgoing message (pieces of
// 64 KiB for larger frames) into a bounded ring that drops the oldest whole
// message when full, and hands the frames, oldest first, to the concrete
// class's raw write, settling one asynchronous write before the next. The
// message being written is pinned until its last piece is out, a short write
// goes on from where it stopped, and every connection starts on a frame
// boundary. All state is guarded by the queue mutex; the owner's threads call
// sendMessage and lockAndSendBufferedMessages.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/circular_buffer.hpp>

#include "mqcomm/SocketPipeMessageQueue.h"

namespace mqcomm {

class SendingBufferQueue : public SocketPipeMessageQueue {
public:
    // The time budget of one flush and the wait for a pending write per cycle.
    static constexpr int64_t sendCycleTimeoutMs = 7000;
    static constexpr uint64_t sendCycleWaitMs = 500;

    // One frame, or one piece of a large frame (chunkIndex 1, 2, ... after the
    // first). The ring owns data.
    struct BufferedFrame {
        std::unique_ptr<uint8_t[]> data;
        uint64_t size;
        int32_t chunkIndex;
    };

    ~SendingBufferQueue() override;

    // Frames the message into the ring and flushes; with capacity 0 writes it
    // at once. Returns true. Throws MQException code 20 without a mutex and
    // code 30 for a message that cannot fit (or a direct send while a write is
    // pending); the queue stays usable.
    [[nodiscard]] bool sendMessage(const MQMessage& message) override;
    void disconnect() override;
    void lockAndSendBufferedMessages() override;
    uint64_t countMessagesInSendingBuffer() override;

    virtual uint64_t getTotalMemoryUsage();
    virtual uint8_t* getSendBuffer() { return stagingBuffer_.get(); }
    virtual int64_t getTimeoutSetting() { return sendCycleTimeoutMs; }

    bool isPendingIO() const { return pendingIO_; }
    uint64_t getSendBufferCapacity() const { return sendBuffer_.capacity(); }
    void clearConnectAttemptStart() { firstConnectAttemptTime_ = 0; }
    // 0 on the first call of a run of failed connects, then the whole seconds
    // since it; 0 when the clock went back.
    uint64_t getSecondsSinceFirstConnectAttempt();

protected:
    // capacity: the ring's size in frames; 0 writes every message directly.
    SendingBufferQueue(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                       util::FlagRegistry::BoolHandle debugFlag, uint64_t capacity,
                       util::IClockProvider* clock = nullptr);

    // The raw writes of the concrete class. Each writes on the connection that
    // is current when it is called and never carries bytes over to another
    // one: a writer that re-makes a broken connection answers false without
    // writing, and the queue decides what the new connection gets first.
    //
    // Starts writing length bytes. True: finished at once (pendingIO false,
    // bytesWritten the bytes accepted, possibly fewer than length) or in flight
    // (pendingIO true, bytesWritten 0). False: not written, pendingIO false.
    // Must not read bytes after it returns.
    [[nodiscard]] virtual bool sendRawMessage(const uint8_t* bytes, uint64_t length, bool& pendingIO,
                                              uint64_t& bytesWritten) = 0;
    // Settles the write in flight. True only when it finished with exactly
    // expectedBytes written; bytesWritten tells how many it wrote when it
    // finished (also a short write); pendingIO stays true while it runs.
    [[nodiscard]] virtual bool checkPreviousOperationResult(uint64_t expectedBytes, bool& pendingIO,
                                                            uint64_t& bytesWritten) = 0;
    // Waits up to timeoutMs; false only when the write still runs.
    [[nodiscard]] virtual bool waitForResultOfPreviousOperation(uint64_t timeoutMs) = 0;
    // Counts the connections made: a change tells the queue that the bytes of
    // the message in hand went to a connection that is gone.
    virtual uint64_t getConnectionGeneration() const { return 0; }

    // The flush: writes buffered frames for at most the time budget.
    // Requires: the queue mutex is held (as by all the operations below).
    virtual void sendBufferedMessages();
    void prepareMessageForSending(const MQMessage& message);
    void addMessageToBuffer(BufferedFrame frame);
    // sent: removes the written head frame alone; otherwise drops the oldest
    // whole message that has not started.
    void dropOldestElement(bool sent);
    void logNotDeliveredMessages();

private:
    // Frames at the head that belong to the message being written.
    size_t pinnedFrameCount() const;
    // Drops the oldest message that has not started; false when none.
    [[nodiscard]] bool dropOldestUnstartedMessage();
    void removeHeadFrame(bool sent);
    // Accounts for a write that finished with bytesWritten bytes.
    void recordWritten(uint64_t bytesWritten);
    // Settles the write in flight without waiting (sendMessage and
    // lockAndSendBufferedMessages); true when it is no longer in flight.
    [[nodiscard]] bool settlePendingWrite();
    // Before a write: a message begun on a connection that is gone starts
    // again whole, or, when pieces of it were already removed, is dropped.
    void alignHeadWithConnection();
    void sendDirectly(const MQMessage& message);
    void logDropped(const BufferedFrame& frame, bool sent);

    boost::circular_buffer<BufferedFrame> sendBuffer_;
    uint64_t lastSentFrameSize_;
    uint64_t lastLoggedNotDeliveredCount_;
    bool pendingIO_;
    std::unique_ptr<uint8_t[]> stagingBuffer_;
    uint64_t firstConnectAttemptTime_;
    // Bytes of the head frame already written, and whether (and on which
    // connection) the head message has begun.
    uint64_t headOffset_;
    bool headMessageStarted_;
    uint64_t headMessageConnection_;
};

}  // namespace mqcomm
