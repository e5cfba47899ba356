// One refresh of the system provider: CPU utilisation and load, and the
// processor, memory, mount and interface parts, each with its own outcome
// ("Measure not initialized" until the part is read). Plain value, built anew
// by every refresh.
#pragma once

#include <cstdint>

#include "util/Result.h"
#include "util/osapi/CoreCountInfo.h"
#include "util/osapi/DiskMountData.h"
#include "util/osapi/MemoryData.h"
#include "util/osapi/NetworkInterfaceData.h"

namespace osmetrics {

namespace system_metric {
const uint32_t LOAD_AVERAGE = 0x1;
const uint32_t CPU_USER = 0x2;
const uint32_t CPU_SYSTEM = 0x4;
const uint32_t CPU_IDLE = 0x8;
const uint32_t CPU_IOWAIT = 0x10;
const uint32_t CPU_STEAL = 0x20;
// The five percentages, always provided together.
const uint32_t CPU_GROUP = 0x3E;
const uint32_t LINUX_MASK = 0x3F;
}  // namespace system_metric

// The outcome of a part that was not read.
extern const char* const MEASURE_NOT_INITIALIZED;

struct SystemMetrics {
    SystemMetrics();

    uint32_t providedMask = 0;
    float loadAverage = 0;
    // Percent of the interval since the previous refresh.
    float user = 0;
    float system = 0;
    float idle = 0;
    float iowait = 0;
    float steal = 0;
    util::osapi::CoreCountInfo coreCounts;
    util::Result coreCountsResult;
    // Page faults -1: unknown.
    util::osapi::MemoryData memory;
    util::Result memoryResult;
    util::osapi::DiskMountMap mounts;
    util::Result mountsResult;
    util::osapi::NetworkInterfaceMap interfaces;
    util::Result interfacesResult;
};

}  // namespace osmetrics
