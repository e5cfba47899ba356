// Unwinding reads a core that another user's crashed process produced: a
// mutated core must be unwound, or refused, without a crash and in bounded
// time: one stack per thread of the core's notes at most, each of at most 50
// frames, and a refusal that names its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../support/ScratchDirectory.h"
#include "dumpproc/base/DumpLog.h"
#include "dumpproc/unwinding/CoreHandle.h"
#include "dumpproc/unwinding/CoreUnwinding.h"
#include "dumpproc/unwinding/Thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = dumpproc::dumpproc_openDumpLog("/dev/null");
    (void)quiet;
    const std::string path = fuzzsupport::scratchFile("fuzz.core", data, size);
    dumpproc::CrashSummary summary;
    dumpproc::dumpproc_unwindCore(summary, path, {}, "", "", 11, "/nonexistent");

    std::string error;
    std::unique_ptr<dumpproc::CoreHandle> core = dumpproc::CoreHandle::open(path, error);
    if (core == nullptr) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::vector<dumpproc::Thread> threads;
    dumpproc::dumpproc_unwindThreads(threads, *core, {});
    if (threads.size() > core->notes().threadIds.size()) std::abort();
    for (const dumpproc::Thread& thread : threads) {
        if (thread.frames.size() > dumpproc::MAX_THREAD_FRAMES) std::abort();
    }
    return 0;
}
