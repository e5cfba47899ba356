// The tracing core's hot calls with warm pools: path start+end (with the
// sender's release of the ended paths), and a node entered and left at depth
// 1 and 10. Each reports the heap allocations per
// iteration (a counting operator new): steady state must make none. Baseline:
// one std::unordered_map insert+erase, the cost of the simplest keyed table.

#include <benchmark/benchmark.h>

#include <atomic>
#include <x86intrin.h>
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

// The engine with the sender's share: the ended paths it releases.
struct Fixture : correlationbench::BenchEngine {
    Fixture() : BenchEngine(new TickClock()) { finished.reserve(4096); }

    // What the sender does with ended paths.
    void releaseFinished() {
        engine->takeFinishedPaths(finished);
        for (correlation::SubPath* path : finished) engine->releaseSubPath(path);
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
