// The client queue that also reads what the host agent writes back on the
// same connection, without a thread of its own: each read pass drains the
// socket into the received ring, bounded in bytes and time. Owned by the
// bidirectional queue; called under the transport's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "mqcomm/SocketPipeMessageQueueWriterImpl.h"

namespace mqcomm {

class SocketPipeWriterWithReaderImpl : public SocketPipeMessageQueueWriterImpl {
public:
    static constexpr int pollTimeoutMs = 10;
    // One pass reads at most this much and runs at most this long, so that a
    // flooding peer cannot hold the sending thread.
    static constexpr uint64_t passByteLimit = 1u << 20;
    static constexpr uint64_t passTimeLimitMs = 50;

    SocketPipeWriterWithReaderImpl(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                                   util::FlagRegistry::BoolHandle debugFlag, uint64_t capacity,
                                   util::IClockProvider* clock = nullptr);
    ~SocketPipeWriterWithReaderImpl() override;

    bool canReceive() override { return true; }
    // One read pass. Requires: the queue has a mutex (MQException code 20).
    void readFromSocketPipeWithoutReceiverThread() override;
    uint64_t getTotalMemoryUsage() override;

private:
    std::unique_ptr<uint8_t[]> readBuffer_;
};

}  // namespace mqcomm
