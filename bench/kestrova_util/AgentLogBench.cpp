// Cost of one agent log line into a file against a plain fprintf and fflush of
// the same text (the baseline), the same line while the agent holds secrets
// (each line scanned for them), and a message below the threshold.
#include <benchmark/benchmark.h>

#include <apr_general.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"
#include "util/SecretValues.h"

namespace {

void agentLogLine(benchmark::State& state) {
    apr_initialize();
    // A tenant token and two URL passwords, as a configured agent holds them.
    if (state.range(0) != 0) {
        util::secrets::add("dt0c01.ABCDEFGHIJKLMNOPQRSTUVWX.0123456789abcdef");
        util::secrets::add("proxy-Passw0rd!");
        util::secrets::add("s3rv3r;pa]ss");
    }
    {
        const testsupport::ScratchDirectory directory("kestrova-bench-agentlog");
        util::AgentLog log;
        if (log.initFile(directory.at("vemoragent_bench.log"), 1ull << 40, false) != APR_SUCCESS) {
            state.SkipWithError("cannot set up the log file");
        }
        long i = 0;
        for (auto _ : state) log.logf(util::Log::LOG_INFO, "request %ld handled in %d ms", ++i, 42);
    }
    util::secrets::clearForTest();
}
BENCHMARK(agentLogLine)->Arg(0)->Arg(1);

// The scan alone over a typical line: nothing held (one atomic load) or three values.
void redactLine(benchmark::State& state) {
    if (state.range(0) != 0) {
        util::secrets::add("dt0c01.ABCDEFGHIJKLMNOPQRSTUVWX.0123456789abcdef");
        util::secrets::add("proxy-Passw0rd!");
        util::secrets::add("s3rv3r;pa]ss");
    }
    const std::string line =
        "request 12345 handled in 42 ms: GET /api/v1/items?page=2&sort=name from 10.0.0.17 (200 OK)";
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(util::secrets::redactInto(line.data(), line.size(), out));
    util::secrets::clearForTest();
}
BENCHMARK(redactLine)->Arg(0)->Arg(1);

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
