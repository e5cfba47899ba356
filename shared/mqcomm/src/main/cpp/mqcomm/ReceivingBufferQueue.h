// The receive path of every socket queue: keeps the bytes read from the socket
// that do not yet form a whole frame, cuts complete frames (up to 32 MiB of
// payload) off the front, verifies them and stores their messages in the
// received ring. The buffer grows geometrically and frames are consumed by
// offset. The buffer belongs to the thread that reads the socket; only the
// store into the ring takes the queue mutex, so a consumer may take messages
// meanwhile. Also gives the raw writes defaults for queues that cannot write.
#pragma once

#include <cstdint>
#include <vector>

#include "mqcomm/SendingBufferQueue.h"

namespace mqcomm {

class ReceivingBufferQueue : public SendingBufferQueue {
public:
    ~ReceivingBufferQueue() override;

    // Appends the bytes just read and handles every complete frame in the
    // buffer; all frames of one call must come from the first one's sender.
    // Returns the first frame's sender, or 0 when nothing was handled or the
    // buffer was dropped. Malformed input never throws: it is logged (gated)
    // and the buffered bytes are dropped.
    int32_t handleReceivedBuffer(const uint8_t* bytes, uint64_t byteCount) override;
    uint64_t getTotalMemoryUsage() override;

    // Handles at most one frame after appending the bytes (which may be null
    // with count 0); returns its sender, or 0 when no frame was consumed.
    int32_t handleReceivedBufferStep(const uint8_t* bytes, uint64_t byteCount);

    // Drops the first count bytes. Throws MQException code 20 (after emptying
    // the buffer) for 0 or more than the buffer holds.
    void removeBeginningBytes(uint64_t count);
    // Throws std::bad_alloc, leaving the buffer as it was.
    void appendToReceiveBuffer(const uint8_t* bytes, uint64_t count);
    void clearReceiveBuffer();
    std::vector<uint8_t> copyUnframedBytes() const {
        return std::vector<uint8_t>(unconsumed(), unconsumed() + getBytesReceivedSoFar());
    }
    uint64_t getBytesReceivedSoFar() const { return receiveBuffer_.size() - consumed_; }

protected:
    // initialBytes (count bytes, may be null) start the receive buffer.
    ReceivingBufferQueue(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                         util::FlagRegistry::BoolHandle debugFlag, uint64_t capacity,
                         const uint8_t* initialBytes = nullptr, uint64_t initialCount = 0,
                         util::IClockProvider* clock = nullptr);

    // A queue that cannot write: each warns and answers false.
    [[nodiscard]] bool sendRawMessage(const uint8_t* bytes, uint64_t length, bool& pendingIO,
                                      uint64_t& bytesWritten) override;
    [[nodiscard]] bool checkPreviousOperationResult(uint64_t expectedBytes, bool& pendingIO,
                                                    uint64_t& bytesWritten) override;
    [[nodiscard]] bool waitForResultOfPreviousOperation(uint64_t timeoutMs) override;

private:
    // One step; consumed tells whether a frame left the buffer.
    int32_t step(const uint8_t* bytes, uint64_t byteCount, bool& consumed);
    void logReceived(uint64_t byteCount);
    void dropWithWarning(const std::string& text);
    const uint8_t* unconsumed() const { return receiveBuffer_.data() + consumed_; }

    std::vector<uint8_t> receiveBuffer_;
    size_t consumed_;
};

}  // namespace mqcomm
