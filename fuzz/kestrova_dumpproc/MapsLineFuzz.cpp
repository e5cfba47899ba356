// Maps text comes from a crashed process's /proc (or below a sysroot that the
// command line names): the size estimate and the module list must take any
// bytes without reading past them or wrapping a size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dumpproc/DumpSizeEstimate.h"
#include "dumpproc/ModuleList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* maps = ::fmemopen(&text[0], text.size(), "r");
    if (maps == nullptr) return 0;
    dumpproc::DumpSizeEstimate estimate;
    if (dumpproc::dumpproc_estimateFromMaps(estimate, maps, data[0], size % 40)) {
        if (estimate.reducedCoreSize > estimate.coreSize) __builtin_trap();
    }
    std::fclose(maps);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        dumpproc::MappedModule module;
        (void)dumpproc::dumpproc_parseModuleLine(line.c_str(), module);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}
