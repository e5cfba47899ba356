// Cost of one agent log line into a file against a plain fprintf and fflush of
// the same text (the baseline), and of a message below the threshold.
#include <benchmark/benchmark.h>

#include <apr_general.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

void agentLogLine(benchmark::State& state) {
    apr_initialize();
    const testsupport::ScratchDirectory directory("kestrova-bench-agentlog");
    util::AgentLog log;
    if (log.initFile(directory.at("vemoragent_bench.log"), 1ull << 40, false) != APR_SUCCESS) {
        state.SkipWithError("cannot set up the log file");
    }
    long i = 0;
    for (auto _ : state) log.logf(util::Log::LOG_INFO, "request %ld handled in %d ms", ++i, 42);
}
BENCHMARK(agentLogLine);

void fprintfLine(benchmark::State& state) {
    const testsupport::ScratchDirectory directory("kestrova-bench-agentlog");
    // The same open mode as the agent log: appending costs the kernel more per write.
    FILE* file = std::fopen(directory.at("plain.log").c_str(), "a");
    long i = 0;
    for (auto _ : state) {
        std::fprintf(file, "2018-09-24 16:28:43.123 UTC [00a1b2c3] info    [] request %ld handled in %d ms\n", ++i, 42);
        std::fflush(file);
    }
    std::fclose(file);
}
BENCHMARK(fprintfLine);

void suppressedLine(benchmark::State& state) {
    apr_initialize();
    util::AgentLog log;
    util::Log* target = &log;
    for (auto _ : state) {
        // Hide the log from the optimiser, or the level test is hoisted out of the
        // loop and the loop measures nothing.
        benchmark::DoNotOptimize(target);
        KESTROVA_LOGF(target, util::Log::LOG_FINE, "never formatted %d", 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(suppressedLine);

}  // namespace

BENCHMARK_MAIN();
