// The sampling analysis of a root path from 1 and 8 threads: the analyzer
// task for a web request (URL key, lock, controller entry) and for a method
// alone, and the URL key of a URL text, each against hashing the URL with
// util::hashBytes16 alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchEngine.h"
#include "correlation/AttachmentValue.h"
#include "correlation/attachments/AttachmentKinds.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/PathAnalyzer.h"
#include "correlation/sampling/UrlSamplingKeys.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"

namespace {

// Inputs are prepared before each timed loop, and the loop then steps an index round them, so what
// is timed is the call and not the building of its arguments. The two analyzer benchmarks go
// through one PathAnalyzer of one engine, which a function-local static builds once even when 8
// threads ask for it together. Each thread keeps its own attachments, so the engine is what the
// threads share. The URL key and hash benchmarks need no engine.
correlationbench::BenchEngine& sharedEngine() {
    static correlationbench::BenchEngine engine(new correlationbench::NoClock());
    return engine;
}

const char* const URLS[] = {"/shop/cart/checkout", "/img/logo.png", "/static/app.js",
                            "/api/v1/orders/3f2504e0-4f89-11d3-9a0c-0305e82c3301", "/download/file.tar.gz"};
constexpr size_t URL_COUNT = sizeof(URLS) / sizeof(URLS[0]);

void BM_AnalyzeWebRequest(benchmark::State& state) {
    correlationbench::BenchEngine& engine = sharedEngine();
    std::vector<std::unique_ptr<correlation::Attachment>> attachments;
    for (const char* url : URLS) {
        attachments.emplace_back(correlation::AttachmentKinds::create(22));
        attachments.back()->setField(2, correlation::AttachmentValue::string(util::HashableString(url, 1209)));
        attachments.back()->setField(1, correlation::AttachmentValue::string(util::HashableString("GET", 1209)));
    }
    correlation::PathAnalyzer& analyzer = engine.engine->getPathAnalyzer();
    // Threads start at different places in the list: thread 0 first takes index 1, thread 7 takes
    // (7 + 1) % 5 = 3.
    size_t i = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        i = (i + 1) % URL_COUNT;
        // The context gets a raw pointer; the vector owns the attachment and outlives the loop.
        correlation::PathAnalyzerContext context{nullptr, 22, attachments[i].get(), 77};
        benchmark::DoNotOptimize(analyzer.analyze(*engine.engine, context));
    }
}
// Wall time is used because CPU time adds up over the threads and would not show waiting on a
// lock.
BENCHMARK(BM_AnalyzeWebRequest)->Threads(1)->Threads(8)->UseRealTime();

void BM_AnalyzeMethodOnly(benchmark::State& state) {
    correlationbench::BenchEngine& engine = sharedEngine();
    correlation::PathAnalyzer& analyzer = engine.engine->getPathAnalyzer();
    correlation::MethodId method = 1 + state.thread_index();
    for (auto _ : state) {
        // Ids stay within 1 to 1000: 999 gives 1000, and 1000 gives 1000 % 1000 + 1 = 1, so 0 is
        // never analyzed.
        method = method % 1000 + 1;
        correlation::PathAnalyzerContext context{nullptr, correlation::PathAnalyzerContext::NO_ATTACHMENT, nullptr,
                                                 method};
        benchmark::DoNotOptimize(analyzer.analyze(*engine.engine, context));
    }
}
BENCHMARK(BM_AnalyzeMethodOnly)->Threads(1)->Threads(8)->UseRealTime();

void BM_ComputeUrlKey(benchmark::State& state) {
    static const correlation::UrlSamplingKeys keys;
    std::vector<std::string> urls(URLS, URLS + URL_COUNT);
    const std::string get = "GET";
    size_t i = 0;
    for (auto _ : state) {
        i = (i + 1) % URL_COUNT;
        benchmark::DoNotOptimize(keys.computeUrlKey(urls[i], get, 2));
    }
}
BENCHMARK(BM_ComputeUrlKey);

void BM_HashBytes16Baseline(benchmark::State& state) {
    std::vector<std::string> urls(URLS, URLS + URL_COUNT);
    size_t i = 0;
    for (auto _ : state) {
        i = (i + 1) % URL_COUNT;
        benchmark::DoNotOptimize(util::hashBytes16(urls[i].data(), urls[i].size(), 367));
    }
}
BENCHMARK(BM_HashBytes16Baseline)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
