// Reading and writing a version 3 session state with 10 applications (what
// every monitored request with a state cookie does), and the percentage
// draws that requests share across threads against a plain atomic add.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "uem/Percentage.h"
#include "uem/SessionStateFields.h"
#include "uem/SessionStateText.h"

namespace {

// Times a full read and write of a session state text, and then draws from one percentage object
// under rising thread counts. stateText builds the input once per run, ahead of the timed loop, so
// only parsing and writing are measured. The draw benchmarks use namespace-level objects, so all
// threads of a run work on the same percentage and counters, and the counters keep their values
// from one run to the next.
std::string stateText() {
    uem::SessionStateFields state(nullptr, true, true);
    state.serverId = 7;
    state.sessionId = "0123456789ABCDEF0123456789ABCDEF";
    state.setPercentage(30000);
    state.overloadVerdict = uem::SessionStateFields::PASSED;
    state.setMultiplicity(3);
    // i % 3 cycles through 0, 1 and 2: applications 0, 3, 6 and 9 get 0, while 1 and 2 go to three
    // applications each.
    for (int i = 0; i < 10; ++i) state.setAppState("application " + std::to_string(i), i % 3);
    return state.toV3Text();
}

void BM_SessionStateParseAndWrite(benchmark::State& run) {
    const std::string text = stateText();
    for (auto _ : run) {
        // A fresh state for each iteration, so no parse meets applications left by the one before.
        // Its construction is part of the measured time.
        uem::SessionStateFields state(nullptr, true, true);
        uem::parseSessionState(state, text);
        std::string written = uem::sessionStateText(state, 2);
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_SessionStateParseAndWrite);

uem::Percentage sharedPercentage(30000);
std::atomic<std::int32_t> sharedCounter{0};
std::atomic<std::int64_t> plainCounter{0};

void BM_PercentageVisitDraw(benchmark::State& run) {
    for (auto _ : run) benchmark::DoNotOptimize(sharedPercentage.sampleVisit());
}
BENCHMARK(BM_PercentageVisitDraw)->Threads(1)->Threads(4)->Threads(16);

void BM_PercentageCounterDraw(benchmark::State& run) {
    for (auto _ : run) benchmark::DoNotOptimize(sharedPercentage.isSampledOut(sharedCounter));
}
BENCHMARK(BM_PercentageCounterDraw)->Threads(1)->Threads(4)->Threads(16);

void BM_PlainAtomicAdd(benchmark::State& run) {
    // Relaxed order is enough because no other data is published through this counter; only the
    // addition itself must be atomic.
    for (auto _ : run) benchmark::DoNotOptimize(plainCounter.fetch_add(1, std::memory_order_relaxed));
}
BENCHMARK(BM_PlainAtomicAdd)->Threads(1)->Threads(4)->Threads(16);

}  // namespace

BENCHMARK_MAIN();
