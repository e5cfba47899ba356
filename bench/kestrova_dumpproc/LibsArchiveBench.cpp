// The libraries archive of 50 shared libraries (with the link scan of their
// directories) against `tar czf` of the same files, and the dump size estimate
// over 10000 mappings against reading the same maps text line by line.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/MappedModule.h"
#include "dumpproc/capture/DumpSizeEstimate.h"
#include "dumpproc/unwinding/LibsArchive.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// The four benchmarks form two pairs, each working on a shared input. libraries() collects the
// modules once for both the archive writer and tar, and mapsText() builds one text in the layout
// of /proc/<pid>/maps for both the estimate and the plain line reader. The two maps benchmarks
// open and close an in-memory stream in every iteration, so that cost is common to both.
const char LIBRARY_DIRECTORY[] = "/usr/lib/x86_64-linux-gnu";
const size_t LIBRARY_COUNT = 50;

const std::string& directory() {
    static const testsupport::ScratchDirectory scratch("kestrova-bench-libs");
    return scratch.path();
}

// The first 50 regular ELF shared libraries of the library directory, as a
// process would list them.
const std::vector<dumpproc::MappedModule>& libraries() {
    // The lambda runs on the first call only, so both benchmarks get the same files in the same
    // order. The list is shorter than 50 if the directory has fewer matches.
    static std::vector<dumpproc::MappedModule> modules = [] {
        std::vector<dumpproc::MappedModule> list;
        DIR* stream = ::opendir(LIBRARY_DIRECTORY);
        // Made-up addresses: each module spans 1 MiB and starts 2 MiB after the one before, so the
        // ranges never overlap.
        uint64_t address = 0x7f0000000000;
        // If the directory could not be opened, the condition is null at once and the list stays
        // empty.
        while (struct dirent* entry = stream != nullptr ? ::readdir(stream) : nullptr) {
            std::string name = entry->d_name;
            // Accepting regular files only leaves out symbolic links, which would list the same
            // library twice. The search finds ".so" anywhere in the name, so versioned names such
            // as libx.so.1.2 pass.
            if (entry->d_type != DT_REG || name.find(".so") == std::string::npos) continue;
            std::string path = std::string(LIBRARY_DIRECTORY) + "/" + name;
            // Class 0 is treated as not being ELF, which drops text files with a library name,
            // such as linker scripts.
            if (dumpproc::dumpproc_getElfClass(path) == 0) continue;
            list.push_back({address, address + 0x100000, 0, path});
            address += 0x200000;
            if (list.size() == LIBRARY_COUNT) break;
        }
        if (stream != nullptr) ::closedir(stream);
        return list;
    }();
    return modules;
}

void BM_LibsArchive(benchmark::State& state) {
    std::string archive = directory() + "/libs.tar.gz";
    for (auto _ : state) {
        ::unlink(archive.c_str());
        dumpproc::dumpproc_writeLibsArchive(nullptr, libraries(), directory(), "", false, 0);
    }
    // Shows in the results when fewer than 50 libraries were found.
    state.counters["files"] = static_cast<double>(libraries().size());
}
BENCHMARK(BM_LibsArchive)->Unit(benchmark::kMillisecond);

void BM_TarCzfBaseline(benchmark::State& state) {
    std::string command = "tar czf " + directory() + "/baseline.tar.gz";
    for (const dumpproc::MappedModule& module : libraries()) command += " " + module.path;
    // Drops tar's messages, such as its notice about removing the leading slash from member names.
    command += " 2>/dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_TarCzfBaseline)->Unit(benchmark::kMillisecond);

const std::string& mapsText() {
    static std::string text = [] {
        std::string maps;
        uint64_t address = 0x10000000;
        char line[256];
        for (int i = 0; i < 10000; ++i) {
            // Every tenth mapping is 8 MiB, the others 1 to 7 pages: i = 1 gives 0x2000, i = 6
            // gives 0x7000 and i = 7 gives 0x1000.
            uint64_t size = (i % 10 == 0) ? 0x800000 : 0x1000 * static_cast<uint64_t>(1 + i % 7);
            const char* path = i % 3 == 0 ? "/usr/lib/x86_64-linux-gnu/libexample.so.1.2.3" : "";
            std::snprintf(line, sizeof line, "%lx-%lx %s %08x 08:01 %d %s\n", static_cast<unsigned long>(address),
                          static_cast<unsigned long>(address + size), i % 4 == 0 ? "r-xp" : "rw-p", i * 4096, i, path);
            maps += line;
            // Leaves a gap of one page, so the mappings ascend without touching.
            address += size + 0x1000;
        }
        return maps;
    }();
    return text;
}

void BM_EstimateOver10000Mappings(benchmark::State& state) {
    // A private copy, because fmemopen takes a pointer to non-const memory.
    std::string text = mapsText();
    for (auto _ : state) {
        FILE* maps = ::fmemopen(&text[0], text.size(), "r");
        // A new estimate each time, so nothing adds up across iterations.
        dumpproc::DumpSizeEstimate estimate;
        benchmark::DoNotOptimize(dumpproc::dumpproc_estimateFromMaps(estimate, maps, 0x33, 40));
        std::fclose(maps);
    }
}
BENCHMARK(BM_EstimateOver10000Mappings)->Unit(benchmark::kMicrosecond);

void BM_ReadMapsLinesBaseline(benchmark::State& state) {
    std::string text = mapsText();
    for (auto _ : state) {
        FILE* maps = ::fmemopen(&text[0], text.size(), "r");
        // Longer than any line of the text, so each fgets call reads one whole line and count
        // reaches 10000.
        char line[8192];
        size_t count = 0;
        while (std::fgets(line, sizeof line, maps) != nullptr) ++count;
        benchmark::DoNotOptimize(count);
        std::fclose(maps);
    }
}
BENCHMARK(BM_ReadMapsLinesBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
