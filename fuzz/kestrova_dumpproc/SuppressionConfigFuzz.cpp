// The suppression configuration is a text file anyone with access to the
// configuration directory may have edited: any content must load or be
// refused, and matching must end, without a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dumpproc/StackFrameAnalyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/kestrova-fuzz-suppression-" + std::to_string(::getpid()) + ".conf";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::vector<dumpproc::StackFrameInfo> frames;
    for (const char* function : {"raise", "abort", "work", "work", "main"}) {
        frames.push_back({"/lib/x86_64-linux-gnu/libc.so.6", function, 0x1a, true});
    }
    dumpproc::StackFrameAnalyzer analyzer(path);
    (void)analyzer.matches(frames);
    (void)analyzer.matches({});
    return 0;
}
