// The memory area of the OS facade: physical memory, swap and major page
// faults, cached.
#pragma once

#include <cstdint>

#include "util/Result.h"
#include "util/osapi/MemoryData.h"

namespace util {
namespace osapi {

class IMemory {
public:
    virtual ~IMemory() = default;
    virtual Result refreshMemoryData() = 0;
    virtual Result getMemoryData(MemoryData& out) = 0;
    virtual Result getPhysicalMemory(PhysicalMemoryData& out) = 0;
    virtual Result getSwapMemory(SwapMemoryData& out) = 0;
    virtual Result getPageFaults(int64_t& out) = 0;
};

}  // namespace osapi
}  // namespace util
