// The server and proxy URL lists of a long option text: the split alone and
// the whole option text read at start (split, masking for the log, the glued
// item check), at 64 KiB and 1 MiB. A 1 MiB text is read well within a
// second; the shapes are those a split that looks ahead for the next URL at
// every ';' pays for most (bare ';', ';' and '@' as a password holds them,
// "://" without a scheme) beside an ordinary list. Masking a text of many
// URLs without user information ("a://b;a://b;...", as a command line may
// hold one) and holding the secrets of a URL of many parameters without '='
// ("?a&a&...") read each URL and parameter once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/Configuration.h"
#include "agent/SecretMasking.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"
#include "util/SecretValues.h"

namespace {

std::string makeList(int kind, std::size_t size) {
    const char* const units[] = {"a;", "http://u:p;w@h:8443/communication;", "x@;y;", ";://"};
    std::string list;
    while (list.size() < size) list += units[kind];
    list.resize(size);
    return list;
}

void splitList(benchmark::State& state, int kind) {
    const std::string list = makeList(kind, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> urls = agent::Configuration::splitUrlList(list);
        benchmark::DoNotOptimize(urls.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(list.size()));
}

void readOptionText(benchmark::State& state, int kind) {
    const std::string list = makeList(kind, static_cast<std::size_t>(state.range(0)));
    const std::string text = "server=" + list + ",proxy=" + list + ",tenant=t";
    for (auto _ : state) {
        testsupport::RecordingLog log(util::Log::LOG_WARNING);
        util::FlagRegistry registry;
        agent::Configuration configuration(&log, agent::AGENT_TYPE_NODEJS, &registry, agent::ProcessGroupFacts());
        benchmark::DoNotOptimize(configuration.parseOptionString(text.c_str(), 20));
        std::vector<std::string> urls = configuration.getServerUrls();
        std::string shown = agent::Configuration::maskUrlUserInfo(list);
        benchmark::DoNotOptimize(urls.data());
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

std::string repeated(const char* unit, std::size_t size) {
    std::string text;
    while (text.size() < size) text += unit;
    text.resize(size);
    return text;
}

void BM_maskTextOfManyUrls(benchmark::State& state) {
    const std::string text = repeated("a://b;", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string shown = agent::maskSecretText(text);
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_holdSecretsOfManyParameters(benchmark::State& state) {
    const std::string url = "http://h/?" + repeated("a&", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> values;
        agent::Configuration::collectUrlSecrets(url, true, values);
        util::secrets::add(values);
    }
    util::secrets::clearForTest();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(url.size()));
}

void BM_splitSemicolons(benchmark::State& state) { splitList(state, 0); }
void BM_splitPasswordUrls(benchmark::State& state) { splitList(state, 1); }
void BM_splitAtSigns(benchmark::State& state) { splitList(state, 2); }
void BM_splitSchemeMarks(benchmark::State& state) { splitList(state, 3); }
void BM_readOptionTextSemicolons(benchmark::State& state) { readOptionText(state, 0); }
void BM_readOptionTextPasswordUrls(benchmark::State& state) { readOptionText(state, 1); }
void BM_readOptionTextSchemeMarks(benchmark::State& state) { readOptionText(state, 3); }

}  // namespace

BENCHMARK(BM_splitSemicolons)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_splitPasswordUrls)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_splitAtSigns)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_splitSchemeMarks)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readOptionTextSemicolons)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readOptionTextPasswordUrls)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readOptionTextSchemeMarks)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_maskTextOfManyUrls)->Arg(128 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_holdSecretsOfManyParameters)->Arg(128 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
