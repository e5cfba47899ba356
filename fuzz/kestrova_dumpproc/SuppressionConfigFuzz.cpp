// The suppression configuration is a text file anyone with access to the
// configuration directory may have edited: any content must load or be
// refused, and matching must end, without a crash. A loaded rule is never
// empty, neither begins nor ends with a wildcard, and matches the very frames
// it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/ScratchDirectory.h"
#include "dumpproc/unwinding/StackFrameAnalyzer.h"

using dumpproc::StackFrameAnalyzer;
using dumpproc::StackFrameInfo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::scratchFile("suppressionconfig.conf", data, size);
    std::vector<StackFrameInfo> frames;
    for (const char* function : {"raise", "abort", "work", "work", "main"}) {
        frames.push_back({"/lib/x86_64-linux-gnu/libc.so.6", function, 0x1a, true});
    }
    StackFrameAnalyzer analyzer(path);
    (void)analyzer.matches(frames);
    (void)analyzer.matches({});
    if (!analyzer.isLoaded()) return 0;
    for (const StackFrameAnalyzer::Rule& rule : analyzer.rules()) {
        if (rule.empty() || StackFrameAnalyzer::isWildcard(rule.front()) ||
            StackFrameAnalyzer::isWildcard(rule.back())) {
            std::abort();
        }
        std::vector<StackFrameInfo> named;
        bool allValid = true;
        for (const StackFrameInfo& entry : rule) {
            allValid = allValid && entry.valid;
            if (!StackFrameAnalyzer::isWildcard(entry)) named.push_back(entry);
        }
        if (allValid && !analyzer.matches(named)) std::abort();
    }
    return 0;
}
