// Framing and the send ring per message against memcpy of the same bytes, and
// a 32 MiB frame reassembled from 64 KiB reads against one memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQRegularMessage.h"
#include "mqcomm/ReceivingBufferQueue.h"
#include "util/AprPool.h"
#include "util/ProcessThreadId.h"

namespace {

// A queue whose writer takes every frame at once, like an idle socket.
class SinkQueue : public mqcomm::ReceivingBufferQueue {
public:
    explicit SinkQueue(apr_pool_t* pool)
        : mqcomm::ReceivingBufferQueue("bench", util::getpid(), pool, nullptr, nullptr, 5000) {}
    uint64_t bytes = 0;

protected:
    // Claims the full length as written with nothing pending, so no part of a frame is left for a
    // later call. The bytes are counted but not read.
    bool sendRawMessage(const uint8_t*, uint64_t length, bool& pendingIO, uint64_t& written) override {
        bytes += length;
        written = length;
        pendingIO = false;
        return true;
    }
    // sendRawMessage leaves nothing pending, so there is no earlier operation to report on: zero
    // bytes and false.
    bool checkPreviousOperationResult(uint64_t, bool&, uint64_t& written) override {
        written = 0;
        return false;
    }
    bool waitForResultOfPreviousOperation(uint64_t) override { return true; }
};

void BM_SendThroughRing(benchmark::State& state) {
    util::AprPool pool;
    SinkQueue queue(pool.get());
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5a);
    // The payload is filled and the message built once, before the loop, so the loop times just
    // the sending.
    mqcomm::MQRegularMessage message(payload.data(), payload.size());
    for (auto _ : state) {
        (void)queue.sendMessage(message);
    }
    // Using the total after the loop keeps the sink's counting from being optimised away.
    benchmark::DoNotOptimize(queue.bytes);
    // Counts the payload without the frame header, as the memcpy baseline does, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Runs with 64, 512, 4096, 32768 and 262144 bytes.
BENCHMARK(BM_SendThroughRing)->RangeMultiplier(8)->Range(64, 256 << 10);

void BM_MemcpyBaseline(benchmark::State& state) {
    // The header size is added so that the baseline copies as many bytes as a whole frame holds.
    std::vector<uint8_t> source(static_cast<size_t>(state.range(0)) + mqcomm::frameHeaderSize, 0x5a);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        // Forces the copied bytes to count as written to memory; otherwise the compiler could drop
        // a memcpy whose target is not read.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemcpyBaseline)->RangeMultiplier(8)->Range(64, 256 << 10);

std::vector<uint8_t> largeFrame() {
    util::AprPool pool;
    SinkQueue queue(pool.get());
    std::vector<uint8_t> payload(mqcomm::maxReassembledPayload, 0x33);
    mqcomm::MQRegularMessage message(payload.data(), payload.size());
    std::vector<uint8_t> frame(payload.size() + mqcomm::frameHeaderSize);
    // The queue's own framing writes the header and payload, so the receiving benchmark gets what
    // a sender would produce. The frame must have room for both.
    queue.prepareBufferForSending(message, frame.data(), frame.size());
    return frame;
}

void BM_Reassemble32MiBFrom64KiBReads(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static builds the large frame just once.
    static const std::vector<uint8_t> frame = largeFrame();
    util::AprPool pool;
    for (auto _ : state) {
        // A new queue for each frame means that no reassembly state carries over. Its construction
        // is part of the measured time.
        SinkQueue queue(pool.get());
        for (size_t offset = 0; offset < frame.size(); offset += mqcomm::frameBufferSize) {
            // The last piece is cut to what remains: 32 MiB plus a header in 64 KiB reads gives
            // 512 full pieces and one as short as the header.
            size_t piece = std::min<size_t>(mqcomm::frameBufferSize, frame.size() - offset);
            queue.handleReceivedBuffer(frame.data() + offset, piece);
        }
        benchmark::DoNotOptimize(queue.receiveMessage());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_Reassemble32MiBFrom64KiBReads)->Unit(benchmark::kMillisecond);

void BM_Memcpy32MiBBaseline(benchmark::State& state) {
    std::vector<uint8_t> source(mqcomm::maxReassembledPayload + mqcomm::frameHeaderSize, 0x33);
    for (auto _ : state) {
        // Allocating and zero-filling the target is timed along with the copy, so this baseline
        // includes the cost of a fresh buffer for each message.
        std::vector<uint8_t> target(source.size());
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Memcpy32MiBBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
