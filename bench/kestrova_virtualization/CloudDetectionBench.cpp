// The cloud detection driver's wall time against running the same three
// detections one after another (the baseline): with nothing listening at any
// metadata address, and against the loopback fakes (Azure answering, EC2 and
// GCE answering in full).
#include <benchmark/benchmark.h>

#include <string>

#include "MetadataServer.h"
#include "testsupport/ScratchDirectory.h"
#include "virtualization/cloud/CloudDetection.h"

namespace {

using namespace virtualization::cloud;

CloudSources sourcesFor(bool fakes) {
    static const testsupport::ScratchDirectory scratch("kestrova-bench-cloud");
    const std::string& root = scratch.path();  // empty tree: no leases, no DMI
    const std::string nothing = "http://127.0.0.1:" + std::to_string(closedPort());
    CloudSources sources;
    sources.azure.root = root;
    sources.ec2.root = root;
    sources.azure.baseUrl = fakes ? metadataServer().url("/azure/full") : nothing;
    sources.ec2.baseUrl = fakes ? metadataServer().url("/ec2/bench") : nothing;
    sources.gceBaseUrl = fakes ? metadataServer().url("/gce/full") : nothing;
    return sources;
}

void BM_Driver(benchmark::State& state) {
    const CloudSources sources = sourcesFor(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(get_cloud_data(nullptr, nullptr, false, sources));
}

void BM_SequentialBaseline(benchmark::State& state) {
    const CloudSources sources = sourcesFor(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(azure::detectAzure(nullptr, sources.azure));
        benchmark::DoNotOptimize(ec2::detectEc2(nullptr, false, sources.ec2));
        benchmark::DoNotOptimize(gce::detectGce(nullptr, nullptr, sources.gceBaseUrl));
    }
}

}  // namespace

// Argument: 0 nothing listening, 1 the fakes.
BENCHMARK(BM_Driver)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {
// The driver's own cost: three detections that return at once.
void BM_DriverOverhead(benchmark::State& state) {
    const std::function<CLOUD_DATA()> none = [] { return CLOUD_DATA(); };
    for (auto _ : state) benchmark::DoNotOptimize(detail::runDetections({none, none, none}, nullptr, nullptr));
}
}  // namespace
BENCHMARK(BM_DriverOverhead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
