// One measurement of the process provider and the bits that name its metrics
// (the same bits serve as capabilities, subscription and provided mask). Plain
// value, zeroed before each measurement.
#pragma once

#include <cstdint>

namespace osmetrics {

namespace process_metric {
const uint32_t CPU_USAGE = 0x1;
const uint32_t CPU_TIME_USER = 0x2;
const uint32_t CPU_TIME_SYSTEM = 0x4;
const uint32_t CPU_TIME_REAL = 0x8;
const uint32_t CPU_TIME_TOTAL = 0x10;
// Also selects the worker accounting.
const uint32_t CPU_TIME_DELTA = 0x20;
const uint32_t CPU_TIME_GROUP = 0x3E;
const uint32_t THREAD_COUNT = 0x40;
const uint32_t DISK_GROUP = 0x780;
const uint32_t MEMORY_USED = 0x800;
const uint32_t MEMORY_PAGE_FAULTS = 0x1000;
const uint32_t OBJECTS_HANDLES = 0x2000;
const uint32_t OBJECTS_GUI_GROUP = 0x1C000;
const uint32_t WORKER_PROCESS_COUNT = 0x20000;
// What the Linux provider collects.
const uint32_t LINUX_MASK = 0x83F;
}  // namespace process_metric

struct ProcessMetrics {
    uint32_t providedMask = 0;
    uint32_t threadCount = 0;
    uint32_t handles = 0;
    uint32_t guiResources = 0;
    uint32_t gdiObjects = 0;
    uint32_t userObjects = 0;
    int32_t workerProcessCount = 0;
    // Nanoseconds.
    uint64_t cpuTimeUser = 0;
    uint64_t cpuTimeSystem = 0;
    uint64_t realTime = 0;
    uint64_t cpuTimeTotal = 0;
    uint64_t workerCpuTime = 0;
    uint64_t diskBytesRead = 0;
    uint64_t diskBytesWritten = 0;
    uint64_t diskReadCount = 0;
    uint64_t diskWriteCount = 0;
    // Bytes.
    uint64_t memoryUsed = 0;
    uint64_t pageFaults = 0;
    // Nanoseconds since the previous complete measurement.
    uint64_t cpuTimeDelta = 0;
    // Percent of all logical processors.
    float cpuUsage = 0;
};

}  // namespace osmetrics
