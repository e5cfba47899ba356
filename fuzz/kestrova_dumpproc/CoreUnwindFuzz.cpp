// Unwinding reads a core that another user's crashed process produced: a
// mutated core must be unwound, or refused, without a crash and in bounded
// time (at most 50 frames per thread).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dumpproc/CoreUnwinding.h"
#include "dumpproc/DumpLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrova-fuzz-unwind-" + std::to_string(::getpid()) + ".core";
    static const bool quiet = dumpproc::dumpproc_openDumpLog("/dev/null");
    (void)quiet;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    dumpproc::CrashSummary summary;
    dumpproc::dumpproc_unwindCore(summary, path, {}, "", "", 11, "/nonexistent");
    return 0;
}
