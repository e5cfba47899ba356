// SQL normaliser throughput in bytes per second on an ordinary statement, on
// statements carrying JSON documents (JSON-aware mode) and on pathological
// texts (unclosed "/*", an unterminated quote, a long comment, unclosed braces
// in JSON-aware mode): the per-byte rate stays flat as the input grows, so the
// scan is linear.
#include <benchmark/benchmark.h>

#include <string>

#include "util/SqlNormalizer.h"

namespace {

std::string repeat(const std::string& piece, size_t size) {
    std::string text;
    while (text.size() < size) text += piece;
    return text;
}

std::string makeInput(int kind, size_t size) {
    switch (kind) {
        case 0:
            return repeat("SELECT a, b FROM t WHERE id = 5 AND name = 'x' AND c IN (?, ?, ?, ?) ORDER BY 2; ", size);
        case 1:
            return repeat("/* ", size);
        case 2:
            return "SELECT a FROM t WHERE b = '" + repeat("x", size);
        case 3:
            return "SELECT a -- " + repeat("x", size);
        case 5:
            return repeat(
                "UPDATE t SET doc = {\"id\": 5, \"name\": \"x\", \"tags\": [\"a\", \"b\"], "
                "\"nested\": {\"k\": 1.5, \"l\": null}} WHERE id = 7; ",
                size);
        default:
            return repeat("{", size);
    }
}

void runNormalizer(benchmark::State& state, int kind, bool jsonAware) {
    const auto size = static_cast<size_t>(state.range(0));
    const std::string input = makeInput(kind, size);
    for (auto _ : state) {
        // like the SQL attachment: the capacity is the statement length (here unbounded, so the whole text runs)
        std::string target(input.size(), '\0');
        util::StringBuilder builder(target);
        util::normalizeSqlStatement(input.c_str(), builder, jsonAware);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void BM_sqlStatements(benchmark::State& state) { runNormalizer(state, 0, false); }
void BM_sqlUnclosedComments(benchmark::State& state) { runNormalizer(state, 1, false); }
void BM_sqlUnterminatedQuote(benchmark::State& state) { runNormalizer(state, 2, false); }
void BM_sqlLineComment(benchmark::State& state) { runNormalizer(state, 3, false); }
void BM_sqlUnclosedBracesJsonAware(benchmark::State& state) { runNormalizer(state, 4, true); }
void BM_sqlJsonDocumentsJsonAware(benchmark::State& state) { runNormalizer(state, 5, true); }

}  // namespace

BENCHMARK(BM_sqlStatements)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_sqlUnclosedComments)->Arg(4096)->Arg(1 << 18)->Arg(1 << 20);
BENCHMARK(BM_sqlUnterminatedQuote)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_sqlLineComment)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_sqlUnclosedBracesJsonAware)->Arg(4096)->Arg(1 << 18)->Arg(1 << 20);
BENCHMARK(BM_sqlJsonDocumentsJsonAware)->Arg(4096)->Arg(1 << 20);
BENCHMARK_MAIN();
