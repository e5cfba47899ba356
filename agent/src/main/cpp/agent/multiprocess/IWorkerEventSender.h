// Where a worker writes its commands for the companion: one command at a time
// is built in the sender's buffer and written as one frame. Implemented by
// SocketWorkerEventSender; called only on the thread that flushes the
// worker's command queue.
#pragma once

#include <apr.h>

#include <cstdint>
#include <vector>

namespace agent {
namespace multiprocess {

class IWorkerEventSender {
public:
    virtual ~IWorkerEventSender() = default;
    // Empties the buffer and starts it with the command id; the caller appends the body.
    virtual std::vector<apr_byte_t>& startCommand(std::int32_t commandId) = 0;
    // Writes the buffer as one frame; false when it did not go out whole.
    [[nodiscard]] virtual bool flush() = 0;
};

}  // namespace multiprocess
}  // namespace agent
