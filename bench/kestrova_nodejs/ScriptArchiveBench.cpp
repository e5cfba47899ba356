// Archiving 1000 application scripts (4 KiB each) for a support alert, as the
// JavaScript thread does it, against the baseline of reading the same files
// into memory with read(2).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Node/NodeAgent.h"
#include "Node/NodeSupportAlertBuilder.h"
#include "Node/SupportAlertRequest.h"
#include "testsupport/ScratchDirectory.h"

namespace {

constexpr int SCRIPTS = 1000;

struct Scripts {
    Scripts() {
        std::string text;
        // Stops after the first line that reaches 4096 bytes: 176 lines, 4114 bytes in total.
        for (int line = 0; text.size() < 4096; ++line) text += "exports.f" + std::to_string(line) + " = () => 1;\n";
        for (int index = 0; index < SCRIPTS; ++index) {
            // All files hold the same text and differ in name alone; the returned paths are the
            // input for both benchmarks.
            paths.push_back(directory.write("lib/m" + std::to_string(index) + ".js", text));
        }
    }
    testsupport::ScratchDirectory directory{"kestrova-script-bench"};
    std::vector<std::string> paths;
};

void BM_ScriptArchive(benchmark::State& state) {
    Scripts scripts;
    testsupport::ScratchDirectory storage("kestrova-script-bench-storage");
    // The agent gets its own storage directory, apart from the scripts, and is built before the
    // loop, so its setup is not timed.
    Node::NodeAgent agent("loglevelcon=none,storage=" + storage.path(), "/x/libkestrovanode_48.node", nullptr);
    Node::SupportAlertRequest request;
    Node::NodeSupportAlertBuilder builder(request, agent);
    for (auto _ : state) {
        // A new vector for each iteration makes the growth of the output part of the cost, as in
        // the baseline.
        std::vector<char> output;
        benchmark::DoNotOptimize(builder.buildScriptArchive(scripts.paths, output));
    }
    state.SetItemsProcessed(state.iterations() * SCRIPTS);
}
BENCHMARK(BM_ScriptArchive)->Unit(benchmark::kMillisecond);

void BM_ReadFilesBaseline(benchmark::State& state) {
    Scripts scripts;
    for (auto _ : state) {
        std::vector<char> output;
        char buffer[8192];
        for (const std::string& path : scripts.paths) {
            const int file = ::open(path.c_str(), O_RDONLY);
            // With an 8192-byte buffer a script of 4114 bytes normally takes two reads: one that
            // returns the data and one that returns 0 and ends the loop.
            for (ssize_t count; (count = ::read(file, buffer, sizeof buffer)) > 0;)
                output.insert(output.end(), buffer, buffer + count);
            ::close(file);
        }
        benchmark::DoNotOptimize(output.data());
    }
    // Counts scripts, not bytes, so both benchmarks report files per second.
    state.SetItemsProcessed(state.iterations() * SCRIPTS);
}
BENCHMARK(BM_ReadFilesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
