// What every injected page pays for its tag: rendering the external tag with
// its configuration string, and a cache hit of the browser agent store (what
// every agent file request pays) against a std::unordered_map lookup of the
// same key text.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <unordered_map>

#include "technology/ws/config/UemSensorConfig.h"
#include "uem/JsAgentStore.h"
#include "uem/JsAgentTag.h"

namespace {

// Compares the cost of producing a page's script tag and of fetching agent code with a plain hash
// map lookup. This function gives the configuration 140000 bytes of code for one version: a
// 60000-byte entry and ten of 8000 bytes, keyed by the single letters that the store benchmark
// later requests together.
void fillBenchConfig(technology::ws::config::UemSensorConfig& config) {
    auto& pieces = config.jsAgentFeatures[1000001372018].mini;
    pieces[""] = technology::ws::config::JsAgentVariant::plainText(std::string(60000, 'c'));
    for (char id : std::string("abcdefghij"))
        pieces[std::string(1, id)] = technology::ws::config::JsAgentVariant::plainText(std::string(8000, id));
}

void BM_RenderExternalTag(benchmark::State& run) {
    const std::map<std::string, std::string> attributes = {{"crossorigin", "anonymous"}};
    for (auto _ : run) {
        uem::JsAgentTag tag;
        tag.agentUrl = "/x/vemoragentjs10137_abcdefghij_1000001372018.js";
        // The tag keeps a pointer, so the map has to outlive render(); it stays outside the loop
        // and its construction isn't timed.
        tag.tagAttributes = &attributes;
        tag.domain = "example.com";
        tag.reportUrl = "/x/rb_1";
        tag.agentOptions = "ncp=1|srcm=1";
        tag.requestId = -123456;
        tag.hasResponseId = true;
        tag.responseId = 987654;
        std::string html = tag.render();
        benchmark::DoNotOptimize(html);
    }
}
BENCHMARK(BM_RenderExternalTag);

void BM_StoreCacheHit(benchmark::State& run) {
    technology::ws::config::UemSensorConfig config;
    fillBenchConfig(config);
    const uem::JsAgentStore store(nullptr, config);
    // Requested once before timing, with the same arguments as in the loop, so that the first
    // assembly isn't measured. Each benchmark thread runs this whole function and so has its own
    // configuration and store.
    static_cast<void>(store.getAgent(1000001372018, "abcdefghij", true, false, true));
    for (auto _ : run) benchmark::DoNotOptimize(store.getAgent(1000001372018, "abcdefghij", true, false, true));
}
BENCHMARK(BM_StoreCacheHit)->Threads(1)->Threads(4);

void BM_UnorderedMapLookupBaseline(benchmark::State& run) {
    std::unordered_map<std::string, std::string> map = {{"1000001372018|abcdefghij|1|1", "code"}};
    for (auto _ : run) {
        // The key is rebuilt in every iteration so that formatting and allocation count as part of
        // the lookup; it equals the map's only key, so find() hits.
        const std::string key = std::to_string(1000001372018) + "|abcdefghij|1|1";
        benchmark::DoNotOptimize(map.find(key));
    }
}
BENCHMARK(BM_UnorderedMapLookupBaseline);

}  // namespace

BENCHMARK_MAIN();
