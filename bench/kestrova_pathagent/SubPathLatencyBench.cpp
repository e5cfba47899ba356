// How long a finished path takes to reach the monitoring server (the test
// server on loopback): through the sub-path sender thread, which sends
// finished paths every 100 ms, against the baseline of the synchronous road
// (sendSubPathsSync right after the path ends), which waits for nothing but
// the dispatcher. Reports the median and the 99th percentile in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentSettings.h"
#include "agent/AgentType.h"
#include "agent/Configuration.h"
#include "agent/PathAgent.h"
#include "correlation/Correlation.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/shared.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the SUB_PATH records as the server makes them.
class Arrivals {
public:
    // Called through the server's record sink. Lines of other content types are dropped before the
    // lock is taken, so they neither count nor wake the waiter.
    void record(const std::string& line) {
        if (line.find("\"contentType\":\"SUB_PATH\"") == std::string::npos) return;
        std::lock_guard<std::mutex> guard(mutex_);
        ++count_;
        arrived_.notify_all();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return count_;
    }
    // Waits until more than the given number of records has arrived, at most 10 seconds, and
    // returns false on a timeout. The condition is tested before waiting, so an early arrival is
    // not lost: with seen at 4 and the count already at 5 it returns at once.
    bool awaitBeyond(std::size_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(10), [this, seen] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    // Guarded by mutex_; it only grows, so callers compare it with an earlier reading instead of
    // resetting it.
    std::size_t count_ = 0;
};

class BenchAgent : public agent::PathAgent {
public:
    explicit BenchAgent(const std::string& url)
        : agent::PathAgent("BenchAgent", agent::AGENT_TYPE_NODEJS, settings()), url_(url) {}
    // Static because the constructor calls it for the base class argument, before any member of
    // this object exists.
    static agent::AgentSettings settings() {
        agent::AgentSettings settings;
        settings.deleteCorrelationOnShutdown = true;
        return settings;
    }
    // Reads url_ and storage_, which are constructed after the base class, so it can run only once
    // the whole agent has been built.
    std::unique_ptr<agent::Configuration> createConfiguration() override {
        auto configuration =
            std::make_unique<agent::Configuration>(getLog(), agent::AGENT_TYPE_NODEJS, &getFlagRegistry());
        static_cast<void>(configuration->applyOptions({{"server", url_},
                                                       {"tenant", "t"},
                                                       {"tenanttoken", "token"},
                                                       {"storage", storage_.path()},
                                                       {"agentname", "B"},
                                                       {"loglevel", "warning"},
                                                       {"loglevelcon", "none"},
                                                       {"periodictaskintervalms", "200"}},
                                                      false, 100));
        return configuration;
    }

private:
    std::string url_;
    testsupport::ScratchDirectory storage_{"kestrova-bench-pathagent"};
};

// One traced path of two nested methods.
void traceOnePath(correlation::Correlation& engine) {
    const correlation::HTessline path = engine.startPathInternal(1, -1, 0, correlation::ExternalPathData(), nullptr);
    correlation::Correlation::MethodNodeParameter outer{1, 77, 0, -1, -1, -1};
    correlation::Correlation::MethodNodeParameter inner{2, 78, 0, -1, -1, -1};
    static_cast<void>(engine.methodEnter(path, outer, false));
    static_cast<void>(engine.methodEnter(path, inner, false));
    static_cast<void>(engine.methodExit(path, inner));
    static_cast<void>(engine.methodExit(path, outer));
    static_cast<void>(engine.endPath(path, -1, false));
}

void reportPercentiles(benchmark::State& state, std::vector<double>& latencies) {
    // Nothing was measured if the first path already failed; back() on an empty vector would be
    // undefined.
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    // Integer arithmetic picks the sample: 200 latencies give index 198 here and 100 for the
    // median. With 5 the indices are 4 and 2, so the 99th percentile is then the maximum.
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_ms"] = latencies.back();
}

void runLatency(benchmark::State& state, bool synchronous) {
    // Declared before the server because the sink keeps a reference to it; it is therefore
    // destroyed after the server.
    Arrivals arrivals;
    testserver::ServerOptions options;
    options.recordSink = [&arrivals](const std::string& line) { arrivals.record(line); };
    testserver::TestServer server(options);
    // Paths start once the server named a server id.
    protocols::messages::shared::ClusterRuntimeInfoResponse clusterInfo;
    clusterInfo.set_revision(1);
    protocols::messages::shared::EntityInfo* entity = clusterInfo.add_entityinfo();
    entity->set_entity(protocols::dispatching::SERVER);
    // The id must not be 0, which the wait loop below takes to mean that no server id is known
    // yet.
    entity->set_id(3);
    // Set before the server starts, so even the agent's first request gets this answer.
    server.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_RUNTIME_INFO,
                                clusterInfo.SerializeAsString());
    server.start();
    {
        BenchAgent agent(server.url());
        // Taken before initialize, so the time spent there counts against the 10 seconds.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        const bool ready = agent.initialize();
        // Polls every 10 ms until the agent knows a server id; the loop is skipped if initialize
        // failed.
        while (ready && agent.getAnyServerID() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ready || agent.getAnyServerID() == 0) {
            state.SkipWithError("the agent did not initialise");
            return;
        }
        std::vector<double> latencies;
        // Paths end at random points of the sender's 100 ms cycle, as in a
        // real process, not right after the previous arrival.
        std::mt19937 random(42);
        // The fixed seed repeats the same pauses in each run. They spread evenly over one 100 ms
        // cycle, so a path should wait about 50 ms on average for the sender thread.
        std::uniform_int_distribution<int> jitterMicros(0, 100000);
        for (auto _ : state) {
            std::this_thread::sleep_for(std::chrono::microseconds(jitterMicros(random)));
            // Must be read before the path is traced. Read later, it could already include this
            // path's record, and the wait would run into its timeout.
            const std::size_t seen = arrivals.count();
            // Starts after the random pause, so the latency covers tracing, sending and arrival
            // but not the sleep.
            const Clock::time_point start = Clock::now();
            traceOnePath(agent.requireCorrelation());
            // The one difference between the two modes; without this call the path stays with the
            // agent until the sender thread collects it.
            if (synchronous) agent.sendSubPathsSync();
            if (!arrivals.awaitBeyond(seen)) {
                state.SkipWithError("no sub-path arrived");
                // Leaves the loop but not the function, so the latencies gathered so far are
                // reported and the agent and server still shut down.
                break;
            }
            const double millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            latencies.push_back(millis);
            // The library expects seconds: 12.5 ms is passed as 0.0125.
            state.SetIterationTime(millis / 1000.0);
        }
        reportPercentiles(state, latencies);
        // The agent shuts down, and is destroyed at the end of this block, while the server still
        // runs and can answer it.
        agent.shutdown(false);
    }
    server.stop();
}

// Paths per mode: 200, or KESTROVA_BENCH_PATHS (the smoke run's few).
benchmark::IterationCount pathCount() {
    // Read while the benchmarks are being registered, before main runs, so the variable must be
    // set when the process starts.
    const char* count = std::getenv("KESTROVA_BENCH_PATHS");
    return count != nullptr ? std::strtoll(count, nullptr, 10) : 200;
}

void BM_FinishedPathThroughSenderThread(benchmark::State& state) { runLatency(state, false); }
void BM_FinishedPathSentSynchronously(benchmark::State& state) { runLatency(state, true); }

// Manual time makes the result the latency passed to SetIterationTime; otherwise the random pauses
// would count as well. The fixed count stops the library from choosing its own number of paths.
BENCHMARK(BM_FinishedPathSentSynchronously)->UseManualTime()->Iterations(pathCount())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishedPathThroughSenderThread)->UseManualTime()->Iterations(pathCount())->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
