// Receives every encoded sub-path message of a Correlation::sendPaths run
// with its send context: the sub-path sender hands it to the dispatcher, the
// synchronous serialisation collects it. Called on the thread running
// sendPaths; the visitor takes over the message bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace agent {
namespace communication {
class SendContext;
}  // namespace communication
}  // namespace agent

namespace correlation {

class SubPathMessageVisitor {
public:
    // One encoded message.
    struct Data {
        // The message bytes: a block of the message allocator of the run.
        std::uint8_t* buffer;
        std::uint64_t size;
        std::int32_t tagId;
        std::int32_t seqNo;
    };

    SubPathMessageVisitor() = default;
    virtual ~SubPathMessageVisitor() = default;
    SubPathMessageVisitor(const SubPathMessageVisitor&) = delete;
    SubPathMessageVisitor& operator=(const SubPathMessageVisitor&) = delete;

    // Runs on the thread running sendPaths while the sender's lock
    // (PathSender::lock_, not recursive) is held, as does onMessagesNotSent.
    // Requires: it does not call back into sendPaths or timedOutEnd (of the
    // engine or the sender), PathSender::getKeptPathCount or the engine's
    // logPoolStatistics() that calls it: they take that lock and would
    // deadlock. The time-out sweep waits for the lock while it runs.
    virtual void visit(const agent::communication::SendContext& sendContext, const Data& data) = 0;
    // The number of messages one pass could not produce.
    virtual void onMessagesNotSent(std::uint32_t count) { (void)count; }
};

}  // namespace correlation
