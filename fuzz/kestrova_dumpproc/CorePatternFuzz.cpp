// Pattern expansion with "-kp" values (input: pattern, NUL, values) and the
// pattern-file reader: values never add a '/', the result fits its capacity,
// and a read pattern has no space and no trailing blank.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "../support/ScratchDirectory.h"
#include "dumpproc/capture/CoreWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find('\0');
    const std::string pattern = text.substr(0, split);
    const std::string values = split == std::string::npos ? std::string() : text.substr(split + 1);
    const size_t capacity = 1 + size % 300;
    std::string expanded =
        dumpproc::dumpproc_expandCorePattern(dumpproc::dumpproc_splitText(values, ','), pattern, capacity);
    if (expanded.size() >= capacity) __builtin_trap();
    if (std::count(expanded.begin(), expanded.end(), '/') > std::count(pattern.begin(), pattern.end(), '/')) {
        __builtin_trap();
    }
    if (expanded.find('\n') != std::string::npos) __builtin_trap();

    const std::string file = fuzzsupport::scratchFile("core_pattern", data, size);
    std::string read = dumpproc::dumpproc_readCorePatternFile(file);
    if (read.size() > 128 || read.find(' ') != std::string::npos) __builtin_trap();
    if (!read.empty() && static_cast<unsigned char>(read.back()) <= 0x20) __builtin_trap();
    return 0;
}
