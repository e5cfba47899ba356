// What one getLoaderInfo costs natively (load the technology loader, look up
// and call its three functions, unload it) against the baseline of a bare
// dlopen/dlclose of the same file. The loader resolves against a scratch
// installation that names no agent library, as a first installation does.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "NodeJsLoader/Dso.h"
#include "agent/BootstrapVersion.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace {

using GetCoreAgentPath = const char* (*)(const char*, const char*, const char*);
using GetBootstrapVersion = const agent::BootstrapVersion* (*)();
using GetWaitConsumed = std::int64_t (*)();

void prepareInstallation() {
    static const testsupport::ScratchDirectory root("kestrova-bench-loaderinfo");
    static bool done = false;
    if (done) return;
    done = true;
    root.makeDirectory("home/agent/conf", 0755);
    setenv("QV_HOME", root.at("home").c_str(), 1);
    setenv("QV_STORAGE", root.makeDirectory("storage", 0700).c_str(), 1);
    setenv("QV_STANDALONE", "false", 1);
    setenv("QV_LOGLEVEL", "none", 1);
    setenv("QV_LOGLEVELCON", "none", 1);
}

void BM_GetLoaderInfoNative(benchmark::State& state) {
    prepareInstallation();
    const std::string library = testsupport::buildPath("loader/libkestrovaloader.so");
    for (auto _ : state) {
        NodeJsLoader::Dso loader(library);
        auto getCoreAgentPath = reinterpret_cast<GetCoreAgentPath>(loader.symbol("getCoreAgentPath"));
        auto getBootstrapVersion = reinterpret_cast<GetBootstrapVersion>(loader.symbol("getBootstrapVersion"));
        auto getWaitConsumed = reinterpret_cast<GetWaitConsumed>(loader.symbol("getWaitConsumed"));
        benchmark::DoNotOptimize(getCoreAgentPath("nodejs", "", "v20"));
        benchmark::DoNotOptimize(getBootstrapVersion());
        benchmark::DoNotOptimize(getWaitConsumed());
    }
}
BENCHMARK(BM_GetLoaderInfoNative)->Unit(benchmark::kMillisecond);

void BM_BareDlopenDlclose(benchmark::State& state) {
    const std::string library = testsupport::buildPath("loader/libkestrovaloader.so");
    for (auto _ : state) {
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
        benchmark::DoNotOptimize(handle);
        if (handle != nullptr) dlclose(handle);
    }
}
BENCHMARK(BM_BareDlopenDlclose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
