// Worker commands of 1 KB from enqueue to dispatch in the companion: the
// worker's queue and socket sender write them over the abstract cluster
// socket, the companion's receiver thread reads and dispatches them. Against
// write() and read() of the same frames on a socketpair. Commands/s and bytes/s.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <apr_time.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/SocketCompanionReceiver.h"
#include "agent/multiprocess/SocketWorkerEventSender.h"
#include "agent/multiprocess/WorkerEventBase.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "testsupport/DiscardingLog.h"
#include "util/Log.h"

namespace {

// Both benches report COMMAND_BYTES + 4, or 1028 bytes, per command: 1024 bytes of command behind
// a 4-byte length.
constexpr std::size_t COMMAND_BYTES = 1024;
// Commands handed over before the bench waits for the other side. One iteration therefore stands
// for 256 commands, and the wait is spread over them.
constexpr int BATCH = 256;

// Writes nothing.
class CountingReceiver : public agent::multiprocess::CompanionEventReceiverBase {
public:
    // The release pairs with the acquire load in the wait loop of BM_EnqueueToDispatch.
    void process(const apr_byte_t*, std::size_t) override { count.fetch_add(1, std::memory_order_release); }
    // Has to match the id that Command::send passes to startCommand: the bench waits until this
    // receiver has counted each command.
    std::int32_t getCommandId() const override { return 3; }
    std::atomic<std::uint64_t> count{0};
};

class Command : public agent::multiprocess::WorkerEventBase {
public:
    bool send(agent::multiprocess::IWorkerEventSender* sender) override {
        // Static, so the 1020 bytes are built once and later sends pay only for the copy into the
        // sender's buffer.
        static const std::string body(COMMAND_BYTES - 4, 'c');
        std::vector<apr_byte_t>& buffer = sender->startCommand(3);
        buffer.insert(buffer.end(), body.begin(), body.end());
        return sender->flush();
    }
};

void BM_EnqueueToDispatch(benchmark::State& state) {
    // Log and counter are declared before the receiver that holds their addresses, so they are
    // destroyed after it.
    testsupport::DiscardingLog log{util::Log::LOG_NONE};
    CountingReceiver counter;
    agent::multiprocess::SocketCompanionReceiver receiver(&log, nullptr);
    // Process id and time together keep runs from meeting on the same socket name.
    const std::string name = "kestrova_bench_" + std::to_string(::getpid()) + "_" + std::to_string(apr_time_now());
    receiver.setSocketPath(name);
    receiver.registerReceiver(&counter);
    receiver.start();
    agent::multiprocess::SocketWorkerEventSender sender(&log, nullptr);
    sender.setSocketPath(name);
    agent::multiprocess::WorkerEventQueue queue;
    queue.setSender(&sender);
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (int index = 0; index < BATCH; ++index) {
            // The allocation is part of the measured cost. A refused command is offered again
            // after a flush, so a batch never comes up short.
            std::unique_ptr<agent::multiprocess::WorkerEventBase> command(new Command());
            while (!queue.enqueue(command)) queue.flush();
        }
        queue.flush();
        while (queue.incomingSize() != 0) queue.flush();
        // A running total, because the counter is not reset either: after three iterations the
        // wait is for 768.
        sent += BATCH;
        while (counter.count.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    }
    receiver.stop();
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    state.SetBytesProcessed(static_cast<std::int64_t>(sent * (COMMAND_BYTES + 4)));
}
// Real time, because part of the work happens on the receiver's thread, which this thread's CPU
// time would leave out.
BENCHMARK(BM_EnqueueToDispatch)->UseRealTime();

void BM_SocketpairBaseline(benchmark::State& state) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&received, fd = ends[1]] {
        std::vector<char> frame(COMMAND_BYTES + 4);
        while (true) {
            std::size_t have = 0;
            // A stream socket may deliver a frame in pieces: if the first read returns 600 bytes,
            // the next one asks for the remaining 428.
            while (have < frame.size()) {
                const ssize_t count = ::read(fd, frame.data() + have, frame.size() - have);
                // Zero is the end of the stream after the shutdown below; it ends the thread just
                // as an error does.
                if (count <= 0) return;
                have += static_cast<std::size_t>(count);
            }
            received.fetch_add(1, std::memory_order_release);
        }
    });
    std::vector<char> frame(COMMAND_BYTES + 4, 'c');
    const std::uint32_t length = COMMAND_BYTES;
    std::memcpy(frame.data(), &length, sizeof(length));
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (int index = 0; index < BATCH; ++index) {
            if (::write(ends[0], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
                state.SkipWithError("write");
                break;
            }
        }
        sent += BATCH;
        while (received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    }
    ::shutdown(ends[0], SHUT_RDWR);
    // The shutdown wakes a reader blocked in read(). The descriptors are closed only after the
    // join, so the thread never reads from a closed one.
    reader.join();
    ::close(ends[0]);
    ::close(ends[1]);
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    state.SetBytesProcessed(static_cast<std::int64_t>(sent * (COMMAND_BYTES + 4)));
}
BENCHMARK(BM_SocketpairBaseline)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
