/*
 * Checks core counts, memory figures and CPU frequencies. Live values are compared with the output
 * of system tools. For fixed cases the last argument of OsApi::create or of the frequency readers
 * names a fixture directory that stands in for the root, so "/proc/cpuinfo" is looked up below it.
 * Many tests also count log lines, because the messages show which way a value was found.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <apr_pools.h>

#include "OsTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/OsApi.h"
#include "util/osapi/CpuFrequency.h"
#include "util/osapi/ICpu.h"
#include "util/osapi/IMemory.h"

namespace osapi = util::osapi;

namespace {

std::string runCommand(const char* command) { return testsupport::runShell(command).output; }

// Reads the core counts of one fixture with debug logging on. The result is optional; callers that
// pass none get the record without learning whether the read worked.
osapi::CoreCountInfo coresOf(const std::string& fixture, testsupport::RecordingLog* log = nullptr,
                             util::Result* result = nullptr) {
    // Declared before the api that receives its address, so it is destroyed after it.
    util::FlagRegistry registry;
    auto api = util::OsApi::create(&registry, log, registry.getBoolFlag("debugAgentOsApiNative", true),
                                   ostest::dataDir() + "/" + fixture);
    osapi::CoreCountInfo info;
    const util::Result got = api->getCpu()->getCoreCountData(info);
    if (result != nullptr) *result = got;
    return info;
}

osapi::MemoryData memoryOf(const std::string& fixture, testsupport::RecordingLog* log = nullptr) {
    util::FlagRegistry registry;
    auto api = util::OsApi::create(&registry, log, registry.getBoolFlag("debugAgentOsApiNative", true),
                                   ostest::dataDir() + "/" + fixture);
    osapi::MemoryData data;
    // A failure is recorded with the fixture's name but does not stop the test; the caller still
    // gets the data.
    EXPECT_TRUE(api->getMemory()->getMemoryData(data).isSuccess()) << fixture;
    return data;
}

}  // namespace

TEST(OsCpuMemoryTest, liveCountsAgreeWithTools) {
    auto api = util::OsApi::create();
    osapi::CoreCountInfo info;
    ASSERT_TRUE(api->getCpu()->getCoreCountData(info).isSuccess());
    const unsigned all = static_cast<unsigned>(std::atoi(runCommand("nproc --all").c_str()));
    EXPECT_EQ(all, info.logical[0]);
    // Hyper-threads of one core share the same core and socket pair, so the number of distinct
    // pairs is the number of real cores.
    const std::string lscpu = runCommand("lscpu -p=CORE,SOCKET | grep -v '^#' | sort -u | wc -l");
    if (!lscpu.empty()) {
        EXPECT_EQ(static_cast<unsigned>(std::atoi(lscpu.c_str())), info.real[0]);
    }

    osapi::MemoryData memory;
    ASSERT_TRUE(api->getMemory()->getMemoryData(memory).isSuccess());
    const std::string free = runCommand("free -b | awk '/^Mem:/ {print $2}'");
    EXPECT_EQ(std::strtoull(free.c_str(), nullptr, 10), memory.totalBytes);
    EXPECT_GT(memory.availableBytes, 0u);
    EXPECT_LE(memory.availableBytes, memory.totalBytes);
    // An unreadable fault count would be -1, so zero is a valid reading here.
    EXPECT_GE(memory.majorPageFaults, 0);
}

TEST(OsCpuMemoryTest, coreCountFixtures) {
    // The last two columns are expected numbers of log lines. They tell apart counts built from
    // socket entries and counts that had to do without them: the VM fixture logs no socket line
    // and still yields 8 cores.
    struct Case {
        const char* fixture;
        unsigned real;
        unsigned logical;
        size_t socketLines;
        size_t siblingLines;
    } cases[] = {
        {"cpu-two-socket", 16, 32, 2, 0},
        {"cpu-one-package", 4, 8, 1, 0},
        {"cpu-no-siblings", 4, 4, 1, 1},
        {"cpu-vm", 8, 8, 0, 1},
    };
    for (const Case& c : cases) {
        testsupport::RecordingLog log(util::Log::LOG_DEBUG);
        util::Result result;
        const osapi::CoreCountInfo info = coresOf(c.fixture, &log, &result);
        ASSERT_TRUE(result.isSuccess()) << c.fixture << ": " << result.getMessage();
        // The three slots of each array must agree in these fixtures, and physical must equal
        // real.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.real, info.real[i]) << c.fixture;
            EXPECT_EQ(c.real, info.physical[i]) << c.fixture;
            EXPECT_EQ(c.logical, info.logical[i]) << c.fixture;
        }
        EXPECT_EQ(c.socketLines, log.count("readCoreCountData(): socket-id: ")) << c.fixture;
        EXPECT_EQ(c.siblingLines, log.count("('silblings')")) << c.fixture;
    }
    testsupport::RecordingLog log(util::Log::LOG_DEBUG);
    coresOf("cpu-two-socket", &log);
    // Two such sockets give 2 x 8 = 16 real and 2 x 16 = 32 logical cores, as in the first table
    // row.
    EXPECT_EQ(1u, log.count("socket-id: 1, cores/socket: 8, silblings/socket: 16"));
}

TEST(OsCpuMemoryTest, emptyCpuinfoIsPermanent) {
    testsupport::RecordingLog log(util::Log::LOG_WARNING);
    auto api = util::OsApi::create(nullptr, &log, util::FlagRegistry::BoolHandle(), ostest::dataDir() + "/cpu-empty");
    osapi::CoreCountInfo info;
    const util::Result result = api->getCpu()->getCoreCountData(info);
    EXPECT_EQ("readCoreCountData: Failed to read '/proc/cpuinfo': No valid data found in '" + ostest::dataDir() +
                  "/cpu-empty/proc/cpuinfo' - Permanent error occurred",
              result.getMessage());
    // A permanent failure is kept: the refresh repeats the message and adds no second warning.
    EXPECT_EQ(result.getMessage(), api->getCpu()->refreshCoreCountData().getMessage());
    EXPECT_EQ(1u, log.lines().size());
}

TEST(OsCpuMemoryTest, memoryFixtures) {
    const uint64_t k = 1024;
    osapi::MemoryData full = memoryOf("mem-full");
    EXPECT_EQ(16314856 * k, full.totalBytes);
    // Available memory is a sum of five entries, not just the free part: 6501000 kB, or 6657024000
    // bytes.
    EXPECT_EQ((1000000 + 200000 + 5000000 + 1000 + 300000) * k, full.availableBytes);
    EXPECT_EQ(2097148 * k, full.swapTotalBytes);
    EXPECT_EQ(2000000 * k, full.swapFreeBytes);
    EXPECT_EQ(4321, full.majorPageFaults);

    testsupport::RecordingLog log(util::Log::LOG_DEBUG);
    osapi::MemoryData older = memoryOf("mem-no-sreclaimable", &log);
    // Without SReclaimable the sum simply lacks its 300000 kB; the read still succeeds and notes
    // the gap in the log.
    EXPECT_EQ((1000000 + 200000 + 5000000 + 1000) * k, older.availableBytes);
    EXPECT_EQ(1u, log.count("Could not determine data for 'SReclaimable'"));

    testsupport::RecordingLog noFreeLog(util::Log::LOG_DEBUG);
    osapi::MemoryData noFree = memoryOf("mem-no-memfree", &noFreeLog);
    // A missing MemFree, in contrast, voids the whole meminfo part, including the total and the
    // swap sizes. The page faults survive it.
    EXPECT_EQ(0u, noFree.totalBytes);
    EXPECT_EQ(0u, noFree.availableBytes);
    EXPECT_EQ(0u, noFree.swapTotalBytes);
    EXPECT_EQ(4321, noFree.majorPageFaults);
    EXPECT_EQ(1u, noFreeLog.count("readMemory(): Reading /proc/meminfo: Could not determine data for 'MemFree': "
                                  "readMap: Failed to read 'MemFree'"));

    osapi::MemoryData noFaults = memoryOf("mem-no-pgmajfault");
    // -1 marks an unknown fault count, as 0 would be a real reading. The memory figures are
    // unaffected.
    EXPECT_EQ(-1, noFaults.majorPageFaults);
    EXPECT_EQ(16314856 * k, noFaults.totalBytes);

    // A 2 TiB machine.
    EXPECT_EQ(2ULL << 40, memoryOf("mem-huge").totalBytes);

    // With no files at all the call still succeeds, so callers must look for 0 and -1. Nothing is
    // logged even at the finest threshold, because no debug flag was passed.
    testsupport::RecordingLog quiet(util::Log::LOG_FINEST);
    auto api = util::OsApi::create(nullptr, &quiet, util::FlagRegistry::BoolHandle(), ostest::dataDir() + "/nowhere");
    osapi::MemoryData none;
    EXPECT_TRUE(api->getMemory()->getMemoryData(none).isSuccess());
    EXPECT_EQ(0u, none.totalBytes);
    EXPECT_EQ(-1, none.majorPageFaults);
    EXPECT_TRUE(quiet.lines().empty());

    osapi::PhysicalMemoryData physical;
    osapi::SwapMemoryData swap;
    int64_t faults = 0;
    auto fullApi =
        util::OsApi::create(nullptr, nullptr, util::FlagRegistry::BoolHandle(), ostest::dataDir() + "/mem-full");
    ASSERT_TRUE(fullApi->getMemory()->getPhysicalMemory(physical).isSuccess());
    ASSERT_TRUE(fullApi->getMemory()->getSwapMemory(swap).isSuccess());
    ASSERT_TRUE(fullApi->getMemory()->getPageFaults(faults).isSuccess());
    // The separate getters must give the same figures as the combined record.
    EXPECT_EQ(full.availableBytes, physical.availableBytes);
    EXPECT_EQ(full.swapFreeBytes, swap.freeBytes);
    EXPECT_EQ(4321, faults);
}

namespace {

// An APR pool for one test.
struct Pool {
    util::AprPool owner;
    // Members are initialised in declaration order, so owner has to stay above this one.
    apr_pool_t* pool = owner.get();
};

}  // namespace

TEST(OsCpuMemoryTest, cpuFrequencies) {
    Pool pool;
    float current = 0, minimum = 0, maximum = 0;
    bool tsc = false, constant = false;
    testsupport::RecordingLog log(util::Log::LOG_INFO);
    // Differing speeds have their own return code, so a caller can tell them from a read error.
    EXPECT_EQ(osapi::CPU_FREQUENCIES_DIFFER, osapi::readCpuFrequency(&log, pool.pool, current, minimum, maximum, tsc,
                                                                     constant, ostest::dataDir() + "/freq-differ"));
    EXPECT_EQ(1u, log.count("Processors have different CPU frequencies (1200.0000 vs. 2400.0000)"));

    // With constant TSC and equal maximum frequencies the current speeds do not matter.
    ASSERT_EQ(0, osapi::readCpuFrequency(&log, pool.pool, current, minimum, maximum, tsc, constant,
                                         ostest::dataDir() + "/freq-constant"));
    EXPECT_FLOAT_EQ(1200.0f, current);
    EXPECT_FLOAT_EQ(800.0f, minimum);
    EXPECT_FLOAT_EQ(2400.0f, maximum);
    EXPECT_TRUE(tsc);
    EXPECT_TRUE(constant);
    EXPECT_EQ(1u, log.count("CPU1: cpu MHz: 1200.0000 (min/max MHz: 800.0000/2400.0000)  cpu has TSC: yes, "
                            "ConstantTSC: yes"));

    EXPECT_NE(0, osapi::readCpuFrequency(nullptr, pool.pool, current, minimum, maximum, tsc, constant,
                                         ostest::dataDir() + "/nowhere"));
    // A null pool is refused with an APR status instead of being used.
    EXPECT_EQ(APR_EINVAL, osapi::readCpuFrequency(nullptr, nullptr, current, minimum, maximum, tsc, constant));

    testsupport::ScratchDirectory tree("kestrova-ostest");
    tree.write("khz/0", "800\n");
    tree.write("empty/0", "");
    float mhz = 0;
    testsupport::RecordingLog fileLog(util::Log::LOG_INFO);
    ASSERT_EQ(0, osapi::readCpuFrequencyFile(&fileLog, pool.pool, "/khz/0", mhz, tree.path()));
    // The file holds kHz and the result is in MHz: 800 / 1000 = 0.8.
    EXPECT_FLOAT_EQ(0.8f, mhz);
    EXPECT_EQ(1u, fileLog.count("Failed reading CPU frequency from sysfs/procfs"));
    // An empty file is an error, not a frequency of 0.
    EXPECT_NE(0, osapi::readCpuFrequencyFile(&fileLog, pool.pool, "/empty/0", mhz, tree.path()));
    ASSERT_EQ(0,
              osapi::readCpuFrequencyFile(&fileLog, pool.pool, "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
                                          mhz, ostest::dataDir() + "/freq-constant"));
    EXPECT_FLOAT_EQ(2400.0f, mhz);
}
