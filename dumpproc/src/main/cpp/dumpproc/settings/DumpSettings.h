// The settings the crash-dump program reads from the agent process
// configuration file ("[vemordumpproc]" and "[general]"), read in one pass from
// one table, plus the single-value readers that later steps use. A plain
// record owned by the run; the readers may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dumpproc {

// The base of the children's ids when "childUserIdBase" is absent or 0.
const uint64_t DEFAULT_CHILD_ID_BASE = 0x80000000ULL;

struct DumpSettings {
    bool forceDump = false;
    bool preventDump = false;
    bool removeDump = false;
    bool disableDump = false;
    // Runs of the core mode at once for the crashes of one person; 0: no limit.
    uint64_t maxParallelInstanceCount = 3;
    // Runs of the core mode at once on the machine, every person's together;
    // 0: no limit.
    uint64_t maxTotalInstanceCount = 16;
    // Seconds a run of the core mode may live in all, whatever it waits for
    // (its slots are held meanwhile), as long as a core handler of the
    // system's may take; 0: no bound.
    uint64_t maxRunSeconds = 300;
    // The slowest rate, in bytes a second, a core is read at, judged over
    // each minute (each few seconds for a core only passed on); 0: no floor.
    uint64_t minCoreInputRate = 1 << 20;
    // The first of the children's ids (see dumpproc_childIdOf); 0: the default.
    uint64_t childUserIdBase = DEFAULT_CHILD_ID_BASE;
    // "reduceCoreFile" as configured: 1 on, 0 off, -1 not set (then the dump
    // size estimate decides, see dumpproc_shouldReduceCoreFile).
    int reduceCoreFile = -1;
    std::string logDir;
    std::string supportAlertDir;
    std::string crashReportDir;
    bool noForkBeforePtrace = false;
    bool cmdLineLimit = false;
};

// Size estimate above which a core is reduced unless configured otherwise.
const uint64_t DUMP_REDUCE_THRESHOLD = 0x50000000ULL;

// Every setting of the table; forceFlag is the default of "forceDump".
DumpSettings dumpproc_readSettings(bool forceFlag);
// Only the table's dump switches ("forceDump", "preventDump", "removeDump"),
// the rest left at its defaults: what the run reads before anything else.
DumpSettings dumpproc_readDumpSwitches(bool forceFlag);
// Only the table's numbers ("maxParallelInstanceCount",
// "maxTotalInstanceCount", "maxRunSeconds", "minCoreInputRate",
// "childUserIdBase") and "reduceCoreFile",
// the rest left at its defaults: what the steps of a run read as they need it.
DumpSettings dumpproc_readLimits();
bool dumpproc_shouldReduceCoreFile(const DumpSettings& settings, uint64_t sizeEstimate);

struct FreeDeleter {
    void operator()(char* text) const;
};
using ConfigText = std::unique_ptr<char, FreeDeleter>;

// The value of the key in the section of the agent process configuration file;
// null when the file or the key is absent.
ConfigText dumpproc_readConfigString(const char* section, const char* key);
// strtoull of the value in the base; the default when the key is absent.
uint64_t dumpproc_readConfigUnsigned(const char* section, const char* key, int base, uint64_t defaultValue);

}  // namespace dumpproc
