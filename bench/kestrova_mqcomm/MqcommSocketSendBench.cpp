// The client transport's send over a real Unix socket to a thread that drains
// it, with the read pass after each send (the transport) and without it (the
// bidirectional queue alone), against write() of the same frames on a
// socketpair drained the same way. Frames/s and bytes/s, 64 B to 256 KiB.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mqcomm/ClientMessageQueueTransport.h"
#include "mqcomm/MQRegularMessage.h"
#include "mqcomm/SocketPipeBidirectionalMessageQueue.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AprPool.h"
#include "util/ProcessThreadId.h"

namespace {

// Reads everything that arrives on one accepted connection or socket end.
class Drain {
public:
    // Takes over the descriptor and closes it at the end. The thread reads descriptor_ as soon as
    // it starts, so that member must stay declared before thread_.
    explicit Drain(int descriptor) : descriptor_(descriptor), thread_([this] { run(); }) {}
    ~Drain() {
        // Shutting the socket down wakes a blocked read, which then ends run() and lets join
        // return. Closing comes last, so the descriptor number cannot be reused while the thread
        // still reads from it.
        shutdown(descriptor_, SHUT_RDWR);
        thread_.join();
        close(descriptor_);
    }

private:
    void run() {
        std::vector<char> buffer(1 << 20);
        // Both end of stream (0) and an error (-1) end the loop.
        while (read(descriptor_, buffer.data(), buffer.size()) > 0) {
        }
    }
    int descriptor_;
    std::thread thread_;
};

// A listening socket in a private directory whose first client is drained.
class Listener {
public:
    Listener()
        : directory_(testsupport::SHORT_PARENT, "kestrova-bench-mqcomm", 0700),
          path_(directory_.at("discovery_entry_point")) {
        listening_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The zeroed address and the copy of at most one byte less than the field keep the path
        // null-terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listening_, 4) != 0) {
            std::abort();
        }
        // The socket already listens when this thread starts, so a client may connect as soon as
        // the constructor returns and waits in the backlog until accept runs.
        acceptor_ = std::thread([this] {
            int client = accept(listening_, nullptr, nullptr);
            // Just one client is accepted. drain_ is set on this thread, so the destructor touches
            // it only after the join.
            if (client >= 0) drain_.reset(new Drain(client));
        });
    }
    ~Listener() {
        // Wakes an accept that is still waiting because no client came; it then fails and no Drain
        // is made. Without this the join could block forever.
        shutdown(listening_, SHUT_RDWR);
        acceptor_.join();
        drain_.reset();
        close(listening_);
    }
    const std::string& path() const { return path_; }

private:
    testsupport::ScratchDirectory directory_;
    std::string path_;
    int listening_;
    std::thread acceptor_;
    std::unique_ptr<Drain> drain_;
};

void report(benchmark::State& state, size_t size) {
    // Items are frames and bytes are payload alone, the same measure for all three benchmarks,
    // whatever a frame adds on the wire.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_TransportSendWithReadPass(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    Listener listener;
    mqcomm::ClientMessageQueueTransport transport(nullptr, listener.path(), 2, nullptr, 5000);
    std::vector<uint8_t> payload(size, 'x');
    for (auto _ : state) transport.send(payload.data(), payload.size());
    report(state, size);
}

void BM_QueueSendWithoutReadPass(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    Listener listener;
    util::AprPool pool;
    mqcomm::SocketPipeBidirectionalMessageQueue queue(listener.path(), false, true, true, util::getpid(), pool.get(),
                                                      nullptr, nullptr, 5000);
    // Done before the loop, so setting up the queue stays out of the time per send.
    queue.create();
    std::vector<uint8_t> payload(size, 'x');
    for (auto _ : state) {
        // The message object is built anew for each send and counts towards its time.
        mqcomm::MQRegularMessage message(payload.data(), payload.size());
        benchmark::DoNotOptimize(queue.sendMessage(message));
    }
    report(state, size);
}

void BM_SocketpairWrite(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
    Drain drain(ends[1]);
    // Each frame is 18 bytes longer than the reported size: at 64 B the socket carries 82 bytes
    // and the report counts 64.
    std::vector<char> frame(size + 18, 'x');
    for (auto _ : state) {
        size_t done = 0;
        // A stream write may take part of the buffer; the loop sends the rest from where it
        // stopped, so one iteration is one whole frame.
        while (done < frame.size()) {
            ssize_t count = write(ends[0], frame.data() + done, frame.size() - done);
            if (count <= 0) std::abort();
            done += static_cast<size_t>(count);
        }
    }
    // Closes the sending end alone; the other belongs to drain, which closes it in its destructor.
    close(ends[0]);
    report(state, size);
}

}  // namespace

// Real time is used because a send can block until the other thread has drained the socket, and
// blocked time is not CPU time. The sizes are both ends of the range and the powers of 16 between
// them: 64, 256, 4096, 65536 and 262144.
BENCHMARK(BM_TransportSendWithReadPass)->RangeMultiplier(16)->Range(64, 256 << 10)->Iterations(50)->UseRealTime();
BENCHMARK(BM_QueueSendWithoutReadPass)->RangeMultiplier(16)->Range(64, 256 << 10)->UseRealTime();
BENCHMARK(BM_SocketpairWrite)->RangeMultiplier(16)->Range(64, 256 << 10)->UseRealTime();

BENCHMARK_MAIN();
