// The machine's memory figures and its parts as handed out by the memory
// module. Plain values; the defaults are the reset states.
#pragma once

#include <cstdint>

namespace util {
namespace osapi {

struct MemoryData {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
    uint64_t swapTotalBytes = 0;
    uint64_t swapFreeBytes = 0;
    int64_t majorPageFaults = -1;
};

struct PhysicalMemoryData {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
};

struct SwapMemoryData {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
};

}  // namespace osapi
}  // namespace util
