// Maps text comes from a crashed process's /proc (or below a sysroot that the
// command line names): the size estimate and the module list must take any
// bytes without reading past them or wrapping a size; and a line written as
// the kernel prints it, from numbers and a path that the input picks, reads
// back as those numbers and that path (or as skipped, for an anonymous or
// bracketed mapping).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dumpproc/capture/DumpSizeEstimate.h"
#include "dumpproc/unwinding/ModuleList.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void checkWrittenLine(const uint8_t* data, size_t size) {
    unsigned long numbers[3] = {};
    std::memcpy(numbers, data, size < sizeof numbers ? size : sizeof numbers);
    std::string path;
    // The kernel escapes a line feed in a path; the other controls that end a
    // line for the reader are left out here.
    for (size_t i = sizeof numbers; i < size; ++i) {
        if (std::strchr("\n\r\f\v", data[i]) == nullptr) path += static_cast<char>(data[i]);
    }
    char line[128];
    std::snprintf(line, sizeof line, "%08lx-%08lx r-xp %08lx fd:01 %lu", numbers[0], numbers[1], numbers[2],
                  numbers[0] >> 7);
    const std::string written = std::string(line) + "                          " + path;
    dumpproc::MappedModule module;
    const dumpproc::MapsLine kind = dumpproc::dumpproc_parseModuleLine(written.c_str(), module);
    size_t begin = 0, end = path.size();
    while (begin < end && isBlank(path[begin])) ++begin;
    while (end > begin && isBlank(path[end - 1])) --end;
    if (begin == end || path[begin] == '[') {
        if (kind != dumpproc::MapsLine::SKIPPED) __builtin_trap();
        return;
    }
    if (kind != dumpproc::MapsLine::MODULE || module.start != numbers[0] || module.end != numbers[1] ||
        module.pageOffset != numbers[2] / 4096 || module.path != path.substr(begin, end - begin)) {
        __builtin_trap();
    }
}

}  // namespace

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
        static_cast<void>(dumpproc::dumpproc_parseModuleLine(line.c_str(), module));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    checkWrittenLine(data, size);
    return 0;
}
