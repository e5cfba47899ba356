// The listening end that also answers its clients: the queue reader plus one
// asynchronous write at a time to the oldest accepted client. It never
// connects; a broken client only ends the write in flight. Owned like the
// reader; one thread at a time, the writes under the queue mutex.
#pragma once

#include <aio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mqcomm/SocketPipeMessageQueueReaderImpl.h"

namespace mqcomm {

class SocketPipeReaderWithWriterImpl : public SocketPipeMessageQueueReaderImpl {
public:
    static constexpr int stopWaitMs = 1000;

    SocketPipeReaderWithWriterImpl(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                                   util::FlagRegistry::BoolHandle debugFlag, uint64_t capacity);
    // Ends a write in flight first.
    ~SocketPipeReaderWithWriterImpl() override;

    bool canSend() override { return true; }
    std::unique_ptr<MessageQueue> getNewDiscoveredQueue(int32_t peerPid) override;
    uint64_t getTotalMemoryUsage() override;

    // Throws MQException code 20 without a client.
    int getFirstAcceptedConnection();

protected:
    explicit SocketPipeReaderWithWriterImpl(Handover& handover);

    [[nodiscard]] bool sendRawMessage(const uint8_t* bytes, uint64_t length, bool& pendingIO,
                                      uint64_t& bytesWritten) override;
    [[nodiscard]] bool checkPreviousOperationResult(uint64_t expectedBytes, bool& pendingIO,
                                                    uint64_t& bytesWritten) override;
    [[nodiscard]] bool waitForResultOfPreviousOperation(uint64_t timeoutMs) override;
    // The client written to: a change starts the message in hand again.
    uint64_t getConnectionGeneration() const override;
    std::unique_ptr<MessageQueue> makeDiscoveredQueue(Handover& handover) override;

private:
    // A write with its own copy of the frame; one still running when the
    // queue goes is kept for the life of the process.
    struct Write {
        struct aiocb block;
        std::vector<uint8_t> bytes;
    };

    void stopWriter();
    bool gatedLineAdmits(int level);

    std::unique_ptr<Write> write_;
    std::string writerSocketPath_;
};

}  // namespace mqcomm
