// The receive path on arbitrary bytes cut at arbitrary points: the first byte
// of the input seeds the split sizes. Nothing may crash, leak or grow without
// bound: every message received was framed in the input, so the frames'
// headers and payloads together never take more than the input, and what
// stays buffered is part of it. Each input gets its own pool.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQMessage.h"
#include "mqcomm/ReceivingBufferQueue.h"
#include "util/AprPool.h"
#include "util/ProcessThreadId.h"

namespace {

class PieceQueue : public mqcomm::ReceivingBufferQueue {
public:
    explicit PieceQueue(apr_pool_t* pool)
        : mqcomm::ReceivingBufferQueue("fuzz", util::getpid(), pool, nullptr, nullptr, 10) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static util::AprPool root;
    if (size == 0) return 0;
    const util::AprSubPool pool(root.get());
    PieceQueue queue(pool.get());
    uint32_t state = data[0] | 1u;
    size_t offset = 1;
    while (offset < size) {
        state = state * 1103515245u + 12345u;
        size_t piece = 1 + (state >> 16) % 97;
        if (piece > size - offset) piece = size - offset;
        queue.handleReceivedBuffer(data + offset, piece);
        offset += piece;
    }
    if (queue.getBytesReceivedSoFar() > size) std::abort();
    std::uint64_t framed = 0;
    while (const std::shared_ptr<mqcomm::MQMessage> message = queue.receiveMessage()) {
        framed += mqcomm::frameHeaderSize + message->getLength();
    }
    if (framed > size) std::abort();
    return 0;
}
