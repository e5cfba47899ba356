// The tracing core's hot calls with warm pools: path start+end (with the
// sender's release of the ended paths), a node entered and left at depth 1
// and 10 (inside the sub-path, and through the engine's method events). Each
// reports the heap allocations per
// iteration (a counting operator new): steady state must make none. Baseline:
// one std::unordered_map insert+erase, the cost of the simplest keyed table.

#include <benchmark/benchmark.h>

#include <x86intrin.h>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "BenchEngine.h"
#include "CountingNew.h"
#include "correlation/Correlation.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"

using benchsupport::allocations;

namespace {

// The agent's engine clock counts processor ticks; so does this one (the
// conversions assume 1 GHz, which only scales the recorded durations).
class TickClock : public correlation::ITimeProvider {
public:
    correlation::Ticks now() override { return static_cast<correlation::Ticks>(__rdtsc()); }
    correlation::NanoSeconds ticksToNanos(correlation::Ticks ticks) override { return ticks; }
    correlation::MilliSeconds ticksToMillis(correlation::Ticks ticks) override { return ticks / 1000000; }
};

correlation::CorrelationStartupConfig startupConfig(bool captureCpuTimes) {
    correlation::CorrelationStartupConfig config;
    config.captureCpuTimes = captureCpuTimes;
    return config;
}

// The engine with the sender's share: the ended paths it releases.
struct Fixture : correlationbench::BenchEngine {
    explicit Fixture(bool captureCpuTimes = true) : BenchEngine(new TickClock(), startupConfig(captureCpuTimes)) {
        finished.reserve(4096);
    }

    // What the sender does with ended paths.
    void releaseFinished() {
        engine->takeFinishedPaths(finished);
        engine->releaseSubPaths(finished);
        finished.clear();
    }

    std::vector<correlation::SubPath*> finished;
};

void BM_PathStartEnd(benchmark::State& state) {
    Fixture fixture;
    correlation::ExternalPathData data;
    for (int round = 0; round < 2; ++round) {  // warm the pools to the batch size
        for (int i = 0; i < 1024; ++i) {
            (void)fixture.engine->endPath(fixture.engine->startPathInternal(1, -1, 0, data, nullptr), -1, false);
        }
        fixture.releaseFinished();
    }
    const uint64_t before = allocations.load();
    uint64_t iterations = 0;
    for (auto _ : state) {
        const correlation::HTessline handle = fixture.engine->startPathInternal(1, -1, 0, data, nullptr);
        benchmark::DoNotOptimize(fixture.engine->endPath(handle, -1, false));
        // The sender's share: ended paths go back to the pool in batches.
        if (++iterations % 1024 == 0) fixture.releaseFinished();
    }
    state.counters["allocs/iter"] = static_cast<double>(allocations.load() - before) / static_cast<double>(iterations);
}
BENCHMARK(BM_PathStartEnd);

// Enter and leave one method node below `depth - 1` open nodes; the left node
// goes back to the node pool as the sender would after sending it.
void BM_NodeEnterExit(benchmark::State& state) {
    Fixture fixture;
    correlation::ExternalPathData data;
    const correlation::HTessline handle = fixture.engine->startPathInternal(1, -1, 0, data, nullptr);
    correlation::SubPathAccess access(false);
    correlation::SubPath* path = fixture.engine->accessSubPath(handle, access, "bench", false);
    correlation::Correlation& engine = *fixture.engine;
    const int64_t depth = state.range(0);
    for (int64_t i = 1; i < depth; ++i) {
        correlation::Node* node = engine.takeNode();
        node->setType(correlation::Node::Method);
        node->setEntryTime(0);
        path->addMethodNode(engine, *node);
    }
    for (int i = 0; i < 64; ++i) engine.releaseNode(engine.takeNode());
    const uint64_t before = allocations.load();
    uint64_t iterations = 0;
    correlation::SerialNo serial = 1000;
    for (auto _ : state) {
        if (!path->checkNodeLimits(engine)) state.SkipWithError("refused");
        correlation::Node* node = engine.takeNode();
        node->setType(correlation::Node::Method);
        node->setEntryTime(1);
        node->setSerialNo(++serial);
        path->addMethodNode(engine, *node);
        correlation::Node* parent = nullptr;
        correlation::Node* closed = path->popNode(engine, parent, serial, false);
        closed->calculateNodeData(engine, parent, 2, -1);
        closed->setExited(true);
        path->unlinkNode(*closed);
        closed->releaseContent(engine, *path);
        engine.releaseNode(closed);
        ++iterations;
    }
    state.counters["allocs/iter"] = static_cast<double>(allocations.load() - before) / static_cast<double>(iterations);
    access.release();
    (void)engine.endPath(handle, -1, false);
    fixture.releaseFinished();
}
BENCHMARK(BM_NodeEnterExit)->Arg(1)->Arg(10);

// Through the engine's API as the JavaScript part calls it: one methodEnter
// and its methodExit below `depth - 1` open nodes, times read from the clock,
// the thread's CPU time measured at each event (second argument 1) or not
// captured (0). Every 512 pairs the path ends and a new one starts (the
// sender's release of the ended path included), so the node list stays as
// short as sending keeps it.
void BM_MethodEnterExit(benchmark::State& state) {
    Fixture fixture(state.range(1) != 0);
    correlation::Correlation& engine = *fixture.engine;
    correlation::ExternalPathData data;
    const int64_t depth = state.range(0);
    correlation::Correlation::MethodNodeParameter parameter{0, 0x1234, (2u << 16) | 2u, -1, -1, -1};
    correlation::HTessline handle = 0;
    auto startPath = [&]() {
        handle = engine.startPathInternal(1, -1, 0, data, nullptr);
        for (int64_t i = 1; i < depth; ++i) {
            parameter.serialNo = static_cast<correlation::SerialNo>(i);
            if (!engine.methodEnter(handle, parameter, false)) state.SkipWithError("enter refused");
        }
    };
    auto endPath = [&]() {
        for (int64_t i = depth - 1; i >= 1; --i) {
            parameter.serialNo = static_cast<correlation::SerialNo>(i);
            (void)engine.methodExit(handle, parameter);
        }
        (void)engine.endPath(handle, -1, false);
        fixture.releaseFinished();
    };
    for (int round = 0; round < 2; ++round) {  // warm the node pool
        startPath();
        for (correlation::SerialNo serial = 1000; serial < 1512; ++serial) {
            parameter.serialNo = serial;
            (void)engine.methodEnter(handle, parameter, false);
            (void)engine.methodExit(handle, parameter);
        }
        endPath();
    }
    startPath();
    const uint64_t before = allocations.load();
    uint64_t iterations = 0;
    correlation::SerialNo serial = 1000;
    for (auto _ : state) {
        parameter.serialNo = ++serial;
        benchmark::DoNotOptimize(engine.methodEnter(handle, parameter, false));
        benchmark::DoNotOptimize(engine.methodExit(handle, parameter));
        if (++iterations % 512 == 0) {
            endPath();
            startPath();
        }
    }
    state.counters["allocs/iter"] = static_cast<double>(allocations.load() - before) / static_cast<double>(iterations);
    endPath();
}
BENCHMARK(BM_MethodEnterExit)->Args({1, 0})->Args({10, 0})->Args({1, 1})->Args({10, 1});

void BM_BaselineUnorderedMapInsertErase(benchmark::State& state) {
    std::unordered_map<uint64_t, void*> map;
    map.reserve(4096);
    uint64_t key = 0;
    const uint64_t before = allocations.load();
    uint64_t iterations = 0;
    for (auto _ : state) {
        map.emplace(++key, &map);
        map.erase(key);
        ++iterations;
    }
    state.counters["allocs/iter"] = static_cast<double>(allocations.load() - before) / static_cast<double>(iterations);
}
BENCHMARK(BM_BaselineUnorderedMapInsertErase);

}  // namespace

BENCHMARK_MAIN();
