// The cost of a worker proxy on the application thread: put of a new string
// (command 2) and addMethod of a new method (command 1), each building its
// event and queueing it in the worker's command queue, which a background
// thread keeps flushing into a sender that writes nothing. Against the same
// event pushed into a mutex-guarded std::deque drained the same way. ns per
// call at 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/multiprocess/CmdPutString.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "agent/multiprocess/WorkerProxyCachedStrings.h"
#include "agent/multiprocess/WorkerProxyMethodRegistry.h"
#include "instrumentation/core/DefaultMethodDesciptor.h"

namespace {

using agent::multiprocess::WorkerEventBase;
using agent::multiprocess::WorkerEventQueue;

class DiscardingSender : public agent::multiprocess::IWorkerEventSender {
public:
    std::vector<apr_byte_t>& startCommand(std::int32_t) override {
        buffer_.clear();
        return buffer_;
    }
    bool flush() override { return true; }

private:
    std::vector<apr_byte_t> buffer_;
};

// The worker's polling thread: flushes every millisecond until stopped (the
// real one every sender cycle; a flush in a tight loop would hold the
// producers' lock most of the time).
class Flusher {
public:
    template <class Flush>
    explicit Flusher(Flush flush)
        : thread_([this, flush] {
              while (!stop_.load(std::memory_order_acquire)) {
                  flush();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~Flusher() {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ProxyState {
    ProxyState() : strings(nullptr), methods(nullptr) {
        queue.setSender(&sender);
        strings.setCommandQueue(&queue);
        methods.setCommandQueue(&queue);
        flusher.reset(new Flusher([this] { queue.flush(); }));
    }
    ~ProxyState() { flusher.reset(); }
    DiscardingSender sender;
    WorkerEventQueue queue;
    agent::multiprocess::WorkerProxyCachedStrings strings;
    agent::multiprocess::WorkerProxyMethodRegistry methods;
    std::unique_ptr<Flusher> flusher;
};

struct DequeState {
    DequeState() {
        flusher.reset(new Flusher([this] {
            std::deque<std::unique_ptr<WorkerEventBase>> taken;
            {
                std::lock_guard<std::mutex> guard(mutex);
                taken.swap(events);
            }
            DiscardingSender out;
            for (std::unique_ptr<WorkerEventBase>& event : taken) benchmark::DoNotOptimize(event->send(&out));
        }));
    }
    ~DequeState() { flusher.reset(); }
    std::mutex mutex;
    std::deque<std::unique_ptr<WorkerEventBase>> events;
    std::unique_ptr<Flusher> flusher;
};

ProxyState* proxyState = nullptr;
DequeState* dequeState = nullptr;
std::atomic<std::uint64_t> nextKey{1};

void BM_ProxyPutString(benchmark::State& state) {
    if (state.thread_index() == 0) proxyState = new ProxyState();
    for (auto _ : state) {
        const std::uint64_t key = nextKey.fetch_add(1, std::memory_order_relaxed);
        benchmark::DoNotOptimize(proxyState->strings.put(
            key, std::unique_ptr<const util::HashableString>(new util::HashableString("GET /api/orders", 1209))));
    }
    if (state.thread_index() == 0) {
        delete proxyState;
        proxyState = nullptr;
    }
}
BENCHMARK(BM_ProxyPutString)->Threads(1)->Threads(8)->UseRealTime();

void BM_ProxyAddMethod(benchmark::State& state) {
    if (state.thread_index() == 0) proxyState = new ProxyState();
    for (auto _ : state) {
        const std::uint64_t key = nextKey.fetch_add(1, std::memory_order_relaxed);
        proxyState->methods.addMethod(
            boost::make_shared<instrumentation::core::DefaultMethodDesciptor>("handleRequest", 1209, key));
    }
    if (state.thread_index() == 0) {
        delete proxyState;
        proxyState = nullptr;
    }
}
BENCHMARK(BM_ProxyAddMethod)->Threads(1)->Threads(8)->UseRealTime();

void BM_MutexDequePutString(benchmark::State& state) {
    if (state.thread_index() == 0) dequeState = new DequeState();
    for (auto _ : state) {
        const std::uint64_t key = nextKey.fetch_add(1, std::memory_order_relaxed);
        std::unique_ptr<WorkerEventBase> event(new agent::multiprocess::CmdPutString::Event(
            nullptr, key, std::make_shared<const util::HashableString>("GET /api/orders", 1209)));
        std::lock_guard<std::mutex> guard(dequeState->mutex);
        dequeState->events.push_back(std::move(event));
    }
    if (state.thread_index() == 0) {
        delete dequeState;
        dequeState = nullptr;
    }
}
BENCHMARK(BM_MutexDequePutString)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
