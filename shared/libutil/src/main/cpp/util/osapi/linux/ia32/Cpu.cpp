/*
 * Derives the core counts from the processor blocks of cpuinfo. Each block becomes a table keyed
 * by its first column; the first block of a physical package contributes that package's cores and
 * siblings, and later blocks of it are passed over. Without usable core numbers the number of
 * blocks stands in. Two packages with 4 cores and 8 siblings each give 8 cores and 16 logical
 * ones.
 */
#include "util/osapi/linux/ia32/Cpu.h"

#include <set>

#include <boost/format.hpp>

#include "util/Log.h"
#include "util/osapi/ErrorText.h"
#include "util/osapi/ReadMap.h"
#include "util/osapi/procfs/ProcReaders.h"

namespace util {
namespace osapi {
namespace linux {
namespace ia32 {

namespace {

const char* const OPERATION = "readCoreCountData";

void debug(Log* log, const std::string& text) {
    if (log != nullptr && log->isEnabled(Log::LOG_DEBUG)) {
        log->log(Log::LOG_DEBUG, operationScopedMessage(OPERATION, text).c_str());
    }
}

void setAll(uint32_t (&group)[3], uint32_t value) { group[0] = group[1] = group[2] = value; }

}  // namespace

Result Cpu::readCoreCountData(CoreCountInfo& record) {
    // Reset first, so a failed reading leaves a default record and not old counts.
    record = CoreCountInfo();
    procfs::Table3D blocks;
    const Result read =
        procfs::readProcTableGroups(blocks, "cpuinfo", 0, splitBlocks, splitLines, splitColon, getRoot());
    if (!read.isSuccess()) {
        return Result(joinResultMessage(readFailedMessage(OPERATION, "/proc/cpuinfo"), read) + PERMANENT_ERROR);
    }
    std::set<std::string> packages;
    uint32_t cores = 0;
    uint32_t siblings = 0;
    for (const procfs::Table2D& block : blocks) {
        const auto physicalId = block.find("physical id");
        // The row keeps its key as element 0, so the value is element 1 and a shorter row has
        // none.
        if (physicalId == block.end() || physicalId->second.size() < 2) {
            debug(getDebugLog(), readFailedMessage("readMap", "physical id"));
            // Ends the summing but keeps what earlier blocks gave; if the first block has no id,
            // cores stays 0 and the block count below takes over.
            break;
        }
        const std::string& package = physicalId->second[1];
        if (!packages.insert(package).second) continue;
        int32_t packageSiblings = 0;
        int32_t packageCores = 0;
        if (!readMap(packageSiblings, block, "siblings", 1).isSuccess()) packageSiblings = 0;
        if (!readMap(packageCores, block, "cpu cores", 1).isSuccess()) packageCores = 0;
        siblings += static_cast<uint32_t>(packageSiblings);
        cores += static_cast<uint32_t>(packageCores);
        Log* log = getDebugLog();
        if (log != nullptr && log->isEnabled(Log::LOG_DEBUG)) {
            debug(log, (boost::format("socket-id: %1%, cores/socket: %2%, silblings/socket: %3%") % package %
                        packageCores % packageSiblings)
                           .str());
        }
    }
    if (cores == 0) cores = static_cast<uint32_t>(blocks.size());
    if (cores == 0) {
        return Result(
            operationScopedMessage(OPERATION, "Could not determine core count information from /proc/cpuinfo") +
            PERMANENT_ERROR);
    }
    setAll(record.real, cores);
    // The logical group starts as the core count and keeps it when no siblings were found.
    setAll(record.logical, cores);
    setAll(record.physical, cores);
    if (siblings != 0) {
        setAll(record.logical, siblings);
    } else {
        debug(getDebugLog(), "Could not determine logical core count information ('silblings') from /proc/cpuinfo");
    }
    return Result();
}

}  // namespace ia32
}  // namespace linux
}  // namespace osapi
}  // namespace util
