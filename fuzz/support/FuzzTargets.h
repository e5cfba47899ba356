// The fuzz targets of one replay program, by name: fuzz/CMakeLists.txt
// generates the table with each target's entry points renamed after it, and
// the standalone driver replays the target its first argument names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

struct FuzzTarget {
    const char* name;
    int (*testOneInput)(const std::uint8_t* data, std::size_t size);
    // Null when the target has no LLVMFuzzerInitialize.
    int (*initialize)(int* argc, char*** argv);
};

extern const FuzzTarget fuzzTargets[];
extern const std::size_t fuzzTargetCount;

}  // namespace fuzzsupport
