// The receive path on arbitrary bytes cut at arbitrary points: the first byte
// of the input seeds the split sizes. Nothing may crash, leak or grow without
// bound.
#include <cstddef>
#include <cstdint>

#include "mqcomm/ReceivingBufferQueue.h"
#include "util/AprPool.h"
#include "util/ProcessThreadId.h"

namespace {

class FuzzQueue : public mqcomm::ReceivingBufferQueue {
public:
    explicit FuzzQueue(apr_pool_t* pool) 
        : mqcomm::ReceivingBufferQueue("fuzz", util::getpid(), pool, nullptr, nullptr, 10) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static util::AprPool pool;
    if (size == 0) return 0;
    FuzzQueue queue(pool.get());
    uint32_t state = data[0] | 1u;
    size_t offset = 1;
    while (offset < size) {
        state = state * 1103515245u + 12345u;
        size_t piece = 1 + (state >> 16) % 97;
        if (piece > size - offset) piece = size - offset;
        queue.handleReceivedBuffer(data + offset, piece);
        offset += piece;
    }
    while (queue.receiveMessage()) {
    }
    return 0;
}
