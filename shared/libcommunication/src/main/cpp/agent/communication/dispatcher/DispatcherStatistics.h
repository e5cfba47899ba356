// The dispatcher's counters of lost and sent asynchronous traffic; written by
// the sending threads, read by the statistics reader. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace agent {
namespace communication {
namespace dispatcher {

struct DispatcherStatistics {
    // Envelopes dropped from or refused by the backup queue.
    std::atomic<std::uint64_t> droppedMessageBuffers{0};
    // URL switches that found a working URL after a failed heartbeat.
    std::atomic<std::uint64_t> reconnects{0};
    // Messages refused by a full queue or for lack of allocator room, plus the
    // messages of dropped envelopes.
    std::atomic<std::uint64_t> skippedMessages{0};
    // Messages of the envelopes a full backup queue dropped to make room.
    std::atomic<std::uint64_t> backupQueueOverflowMessages{0};
    std::atomic<std::uint64_t> envelopePayloadBytes{0};
    std::atomic<std::uint64_t> envelopeMessageCount{0};
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
