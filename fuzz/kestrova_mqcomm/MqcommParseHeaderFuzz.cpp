// Header parsing, the base reader of whole frames and the management-message
// factory on arbitrary bytes; MQException is their only way to refuse.
#include <cstddef>
#include <cstdint>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQMessage.h"
#include "mqcomm/ReceivingBufferQueue.h"
#include "util/AprPool.h"

namespace {

class FuzzQueue : public mqcomm::ReceivingBufferQueue {
public:
    FuzzQueue(apr_pool_t* pool, int32_t pid)
        : mqcomm::ReceivingBufferQueue("fuzz", pid, pool, nullptr, nullptr, 10) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static util::AprPool pool;
    FuzzQueue queue(pool.get(), 42);
    uint8_t messageClass;
    uint32_t payloadLength;
    int32_t senderPid;
    uint32_t frameCheck;
    try {
        (void)queue.parseHeader(data, size, messageClass, payloadLength, senderPid, frameCheck);
    } catch (const mqcomm::MQException&) {
    }
    try {
        queue.SocketPipeMessageQueue::handleReceivedBuffer(data, size);
    } catch (const mqcomm::MQException&) {
    }
    for (size_t managementSize : {size_t{0}, size_t{1}, mqcomm::managementPayloadSize, size + 1}) {
        mqcomm::MQMessage::fromReceivedBytes(data, size, managementSize);
    }
    return 0;
}
