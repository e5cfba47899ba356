// Header parsing, the base reader of whole frames and the management-message
// factory on arbitrary bytes; MQException is their only way to refuse, and
// only for a header cut short. A header that passes starts with a frame
// marker; a management message needs its type byte inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQMessage.h"
#include "mqcomm/ReceivingBufferQueue.h"
#include "util/AprPool.h"

namespace {

class FuzzQueue : public mqcomm::ReceivingBufferQueue {
public:
    FuzzQueue(apr_pool_t* pool, int32_t pid) : mqcomm::ReceivingBufferQueue("fuzz", pid, pool, nullptr, nullptr, 10) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static util::AprPool root;
    // Each input gets its own pool, so that none grows the next one's.
    const util::AprSubPool pool(root.get());
    FuzzQueue queue(pool.get(), 42);
    uint8_t messageClass;
    uint32_t payloadLength;
    int32_t senderPid;
    uint32_t frameCheck;
    // Only a header shorter than its 18 bytes throws; one that passes starts
    // with a frame marker.
    try {
        if (queue.parseHeader(data, size, messageClass, payloadLength, senderPid, frameCheck) &&
            data[0] != mqcomm::frameMarker && data[0] != mqcomm::legacyFrameMarker) {
            std::abort();
        }
        if (size < mqcomm::frameHeaderSize) std::abort();
    } catch (const mqcomm::MQException&) {
        if (size >= mqcomm::frameHeaderSize) std::abort();
    }
    try {
        queue.SocketPipeMessageQueue::handleReceivedBuffer(data, size);
    } catch (const mqcomm::MQException&) {
    }
    for (size_t managementSize : {size_t{0}, size_t{1}, mqcomm::managementPayloadSize, size + 1}) {
        const auto message = mqcomm::MQMessage::fromReceivedBytes(data, size, managementSize);
        // A message only from a type byte inside the bytes.
        if (message != nullptr && (managementSize == 0 || managementSize > size)) std::abort();
    }
    return 0;
}
