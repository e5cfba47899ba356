// The whole core-mode run of the program (read the core from standard input,
// write the own copy, unwind, compress, summarise) for processes of 64 MiB,
// 512 MiB and 2 GiB (one random page in sixteen, the rest zero;
// KESTROVA_BENCH_CORE_MAX_MIB caps the sizes), in wall time and the program's
// peak memory, against `cat core > file` followed by `gzip -1`. The program
// compresses at nice 19, so the baseline's gzip runs at that priority too. The
// cores are taken once per size with gcore of a forked child that holds the
// memory.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace {

const std::string& directory() {
    static const testsupport::ScratchDirectory scratch("kestrova-bench-coremode");
    return scratch.path();
}

uint64_t maxMib() {
    const char* mib = std::getenv("KESTROVA_BENCH_CORE_MAX_MIB");
    return mib != nullptr ? std::strtoull(mib, nullptr, 10) : 2048;
}

struct Process {
    pid_t pid = 0;
    std::string core;
};

// A child holding mib MiB, and its gcore; both kept for the whole run.
const Process& process(uint64_t mib) {
    static std::map<uint64_t, Process> processes;
    Process& process = processes[mib];
    if (process.pid != 0) return process;
    int ready[2];
    if (::pipe(ready) != 0) return process;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const size_t size = static_cast<size_t>(mib << 20);
        char* memory = static_cast<char*>(std::malloc(size));
        std::mt19937_64 random(7);
        for (size_t at = 0; at < size; at += 4096) {
            if ((at / 4096) % 16 == 0) {
                for (size_t word = 0; word < 4096; word += 8) {
                    uint64_t value = random();
                    std::memcpy(memory + at + word, &value, 8);
                }
            } else {
                std::memset(memory + at, 0, 4096);
            }
        }
        (void)::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    (void)::read(ready[0], &byte, 1);
    ::close(ready[0]);
    process.pid = child;
    const std::string prefix = directory() + "/core" + std::to_string(mib);
    std::system(("gcore -o " + prefix + " " + std::to_string(child) + " >/dev/null 2>&1").c_str());
    process.core = prefix + "." + std::to_string(child);
    std::atexit([] {
        for (auto& entry : processes) ::kill(entry.second.pid, SIGKILL);
    });
    return process;
}

// Runs a shell command line; its wall time is the benchmark's, its peak
// resident size (KiB) is returned.
long runMeasured(const std::string& command) {
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    ::wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

void coreMode(benchmark::State& state) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    if (mib > maxMib()) {
        state.SkipWithError("above KESTROVA_BENCH_CORE_MAX_MIB");
        return;
    }
    const Process& target = process(mib);
    const std::string config = directory() + "/agentproc.conf";
    FILE* file = std::fopen(config.c_str(), "w");
    std::fprintf(file, "[vemordumpproc]\nforceDump on\nmaxParallelInstanceCount 0\n");
    std::fclose(file);
    const std::string out = directory() + "/out";
    // The program is the shell's last command: exec keeps the measured child
    // the program itself.
    const std::string command =
        "rm -rf " + out + " && mkdir " + out + " && ZELUM_PA_CONFIG_PATH=" + config +
        " QV_VAR_CONFIG_DIR=" + directory() + " exec " + testsupport::buildPath("dumpproc/kestrovadumpproc") + " -p " +
        std::to_string(target.pid) + " -e bench -s 11 -out " + out + " < " + target.core + " > /dev/null";
    long peak = 0;
    for (auto _ : state) peak = std::max(peak, runMeasured(command));
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
}

void catAndGzipBaseline(benchmark::State& state) {
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    if (mib > maxMib()) {
        state.SkipWithError("above KESTROVA_BENCH_CORE_MAX_MIB");
        return;
    }
    const Process& target = process(mib);
    const std::string copy = directory() + "/cat.core";
    const std::string command =
        "rm -f " + copy + ".gz && cat " + target.core + " > " + copy + " && nice -n 19 gzip -1 " + copy;
    long peak = 0;
    for (auto _ : state) peak = std::max(peak, runMeasured(command));
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mib << 20)));
}

}  // namespace

BENCHMARK(coreMode)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(catAndGzipBaseline)
    ->Arg(64)
    ->Arg(512)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_MAIN();
