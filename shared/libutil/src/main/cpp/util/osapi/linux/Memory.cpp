/*
 * Fills a memory record from two kernel tables in two independent steps, so a failure in one does
 * not keep the other from running. Both steps read a table into rows keyed by name and convert
 * single columns of it; they differ in the separator and in how the value is converted.
 */
#include "util/osapi/linux/Memory.h"

#include "util/Log.h"
#include "util/osapi/ErrorText.h"
#include "util/osapi/ReadMap.h"
#include "util/osapi/procfs/ProcReaders.h"

namespace util {
namespace osapi {
namespace linux {

namespace {

void debug(Log* log, const Result& result) {
    if (log != nullptr && log->isEnabled(Log::LOG_DEBUG)) log->log(Log::LOG_DEBUG, result.getMessage().c_str());
}

}  // namespace

Result Memory::readMemoryData(MemoryData& record) {
    // Resets the record first, so a step that fails leaves defaults rather than figures from an
    // earlier read.
    record = MemoryData();
    const Result memory = readMemory(record);
    if (!memory.isSuccess()) debug(getDebugLog(), memory);
    const Result faults = readPageFaults(record);
    if (!faults.isSuccess()) debug(getDebugLog(), faults);
    return Result();
}

Result Memory::readMemory(MemoryData& record) {
    procfs::Table2D table;
    // Cutting at the colon turns "MemTotal: 16384 kB" into the name and "16384 kB", so number and
    // unit stay together in the second column for parseMemoryValue.
    const Result read = procfs::readProcTable(table, "meminfo", 0, splitLines, splitColon, getRoot());
    if (!read.isSuccess()) {
        return Result(operationScopedMessage("readMemory", joinResultMessage("Failed to read /proc/meminfo", read)));
    }
    // All four must convert before the record is touched; one failure leaves its memory and swap
    // figures reset.
    const char* const required[] = {"MemTotal", "MemFree", "Buffers", "Cached"};
    uint64_t values[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const Result lookup = readMap(parseMemoryValue, values[i], table, required[i]);
        if (!lookup.isSuccess()) {
            return Result(operationScopedMessage("readMemory", joinResultMessage("Reading /proc/meminfo", lookup)));
        }
    }
    // Optional keys (older kernels lack some): a failure is logged and the
    // value counts as the lookup left it.
    auto optional = [this, &table](const char* key) {
        // A missing key gives 0, which adds nothing to the sum below.
        uint64_t value = 0;
        const Result lookup = readMap(parseMemoryValue, value, table, key);
        if (!lookup.isSuccess()) debug(getDebugLog(), lookup);
        return value;
    };
    const uint64_t swapCached = optional("SwapCached");
    const uint64_t reclaimable = optional("SReclaimable");
    record.totalBytes = values[0];
    // Adds to free memory what the kernel can largely reclaim. With 1000 kB free, 200 kB buffers,
    // 3000 kB cached, no swap cache and 300 kB reclaimable, it is 4500 kB, or 4608000 bytes.
    record.availableBytes = values[1] + values[2] + values[3] + swapCached + reclaimable;
    record.swapTotalBytes = optional("SwapTotal");
    record.swapFreeBytes = optional("SwapFree");
    return Result();
}

Result Memory::readPageFaults(MemoryData& record) {
    procfs::Table2D table;
    // These lines hold a name and a bare count separated by a space, hence the word splitter and
    // the lexical lookup of column 1.
    const Result read = procfs::readProcTable(table, "vmstat", 0, splitLines, splitWords, getRoot());
    if (!read.isSuccess()) {
        return Result(operationScopedMessage(
            "readPageFaults", joinResultMessage(readFailedMessage("readPageFaults", "/proc/vmstat"), read)));
    }
    uint64_t faults = 0;
    const Result lookup = readMap(faults, table, "pgmajfault", 1);
    if (!lookup.isSuccess()) {
        return Result(operationScopedMessage(
            "readPageFaults",
            joinResultMessage("Could not determine page fault information from /proc/vmstat", lookup)));
    }
    record.majorPageFaults = static_cast<int64_t>(faults);
    return Result();
}

}  // namespace linux
}  // namespace osapi
}  // namespace util
