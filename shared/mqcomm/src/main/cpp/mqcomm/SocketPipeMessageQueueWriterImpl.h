// The client end of a local message queue: connects to the host agent's Unix
// socket (only one in a directory others cannot write, served by root or the
// directory's owner) and writes frames with one POSIX asynchronous write at a
// time, re-making the connection when it breaks or a write hangs. Owned by the
// queue that wraps it; called under that owner's lock and the queue mutex.
#pragma once

#include <aio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mqcomm/ReceivingBufferQueue.h"

namespace mqcomm {

class SocketPipeMessageQueueWriterImpl : public ReceivingBufferQueue {
public:
    // How long a connect may block, and how long giving up a running write
    // waits for it after shutting its connection down.
    static constexpr int connectTimeoutMs = 1000;
    static constexpr int abandonWaitMs = 1000;
    static constexpr uint64_t stuckWritesKept = 20;

    SocketPipeMessageQueueWriterImpl(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                                     util::FlagRegistry::BoolHandle debugFlag, uint64_t capacity,
                                     util::IClockProvider* clock = nullptr);
    ~SocketPipeMessageQueueWriterImpl() override;

    void create() override;
    // Opens a new socket and connects it; a failed connect is logged (gated)
    // and leaves the socket held. Throws MQException code 23 when no socket
    // can be created.
    void connect() override;
    // Settles or gives up a write in flight and closes the socket. Never throws.
    void disconnect() override;
    // True while a socket is held, also one whose connect failed.
    bool isConnected() override { return fd_ != -1; }
    bool canSend() override { return true; }
    // Throws MQException code 20: the plain writer does not read.
    void readFromSocketPipeWithoutReceiverThread() override;
    uint64_t getTotalMemoryUsage() override;

    virtual int32_t getCurrentThreadId();

    const std::string& getSocketPath() const { return socketPath_; }
    // Writes given up while they still ran, not yet finished.
    size_t countStuckWrites() const { return stuckWrites_.size(); }

protected:
    [[nodiscard]] bool sendRawMessage(const uint8_t* bytes, uint64_t length, bool& pendingIO,
                                      uint64_t& bytesWritten) override;
    [[nodiscard]] bool checkPreviousOperationResult(uint64_t expectedBytes, bool& pendingIO,
                                                    uint64_t& bytesWritten) override;
    [[nodiscard]] bool waitForResultOfPreviousOperation(uint64_t timeoutMs) override;
    uint64_t getConnectionGeneration() const override { return connections_; }

    bool isSocketConnected() const { return connected_; }
    int getDescriptor() const { return fd_; }

private:
    // One write: its control block, its own copy of the frame and the
    // descriptor it writes to. A write given up while running keeps all three
    // until it finishes.
    struct Write {
        struct aiocb block;
        std::vector<uint8_t> bytes;
        int descriptor = -1;
    };

    struct aiocb* getCurrentAiocb();
    // Connects fd_; 0 or the errno of the failure.
    int connectDescriptor();
    void logConnectFailure(int error);
    // Parks the current write with its frame copy and descriptor (which stays
    // open, so its number is not reused while the write runs).
    void switchToNextAiocb();
    // Releases finished parked writes while more than maximum are parked.
    void recoverStuckAIOControlBlocks(uint64_t maximum);
    void reportSuccessfulReconnect();
    // Gives up the write in flight: shuts its connection down, waits a little
    // and closes, or parks it when it still runs.
    void abandonRunningWrite();
    void reconnect();
    void logBrokenConnection(const char* where, int status);
    bool gatedLineAdmits(int level);

    int fd_;
    std::unique_ptr<Write> current_;
    std::string socketPath_;
    bool connected_;
    std::vector<std::unique_ptr<Write>> stuckWrites_;
    bool reconnected_;
    uint64_t connections_;
};

}  // namespace mqcomm
