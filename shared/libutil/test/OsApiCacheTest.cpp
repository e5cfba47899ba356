/*
 * Checks how a CPU module caches its core counts. A get reads the system only while the cache is
 * empty and otherwise returns the stored result, even a failed one, whereas a refresh reads again
 * unless the failure was permanent. ScriptedCpu replaces the read and counts its calls, so the
 * tests can tell a cached answer from a new read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"
#include "util/OsApi.h"
#include "util/osapi/Cpu.h"
#include "util/osapi/ICpu.h"
#include "util/osapi/IMemory.h"

namespace osapi = util::osapi;

namespace {

// A CPU module whose read is scripted by the test.
class ScriptedCpu : public osapi::Cpu {
public:
    explicit ScriptedCpu(util::OsApi* api) : osapi::Cpu(api) {}
    std::atomic<int> reads{0};
    std::atomic<int> mode{0};  // 0 success, 1 transient failure, 2 throw

protected:
    // Called by the base class when the cache has to be filled. The mode is looked up on each
    // call, so a test can change the outcome between two reads.
    util::Result readCoreCountData(osapi::CoreCountInfo& record) override {
        ++reads;
        // Clears the record first, so a failed read leaves zeros rather than old counts.
        record = osapi::CoreCountInfo();
        if (mode == 1) return util::Result("readCoreCountData: Failed to read '/proc/cpuinfo'");
        if (mode == 2) throw std::runtime_error("boom");
        record.real[0] = record.real[1] = record.real[2] = 3;
        record.logical[0] = record.logical[1] = record.logical[2] = 6;
        return util::Result();
    }
};

}  // namespace

TEST(OsApiCacheTest, firstGetReadsOnceAndLogsUnderTheDebugFlag) {
    testsupport::RecordingLog log(util::Log::LOG_DEBUG);
    util::FlagRegistry registry;
    util::FlagRegistry::BoolHandle debug = registry.getBoolFlag("debugAgentOsApiNative", false);
    auto api = util::OsApi::create(&registry, &log, debug);
    // Switched on only after the handle was passed on, which shows that the handle follows later
    // changes of the flag.
    registry.setBoolFlag("debugAgentOsApiNative", true, false, 0);
    ScriptedCpu cpu(api.get());
    osapi::CoreCountInfo info;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cpu.getCoreCountData(info).isSuccess());
    EXPECT_EQ(1, cpu.reads.load());
    EXPECT_EQ(6u, info.logical[0]);
    EXPECT_EQ((std::vector<std::string>{"7:refreshCoreCountDataIfEmpty: Updating cache for 'core count data'"}),
              log.lines());

    // Only refresh reads again; with the flag off nothing is logged.
    registry.setBoolFlag("debugAgentOsApiNative", false, false, 0);
    // The cache belongs to the module, so a new one starts empty. Its first get and the refresh
    // make two reads.
    ScriptedCpu quiet(api.get());
    ASSERT_TRUE(quiet.getCoreCountData(info).isSuccess());
    ASSERT_TRUE(quiet.refreshCoreCountData().isSuccess());
    EXPECT_EQ(2, quiet.reads.load());
    EXPECT_EQ(1u, log.lines().size());
}

TEST(OsApiCacheTest, permanentFailureWarnsOnceAndIsNeverReadAgain) {
    testsupport::RecordingLog log(util::Log::LOG_WARNING);
    auto api = util::OsApi::create(nullptr, &log);
    osapi::Cpu generic(api.get());
    osapi::CoreCountInfo info;
    // A stale value that the failing get has to overwrite with 0.
    info.real[0] = 5;
    const util::Result first = generic.getCoreCountData(info);
    EXPECT_EQ("readCoreCountData: Function not implemented - Permanent error occurred", first.getMessage());
    EXPECT_EQ(0u, info.real[0]);
    // Even an explicit refresh returns the stored message, and the log below still holds a single
    // warning.
    EXPECT_EQ(generic.refreshCoreCountData().getMessage(), first.getMessage());
    EXPECT_EQ(generic.getCoreCountData(info).getMessage(), first.getMessage());
    EXPECT_EQ((std::vector<std::string>{
                  "5:refreshCoreCountData(): readCoreCountData: Function not implemented - Permanent error occurred"}),
              log.lines());
}

TEST(OsApiCacheTest, transientFailuresStayUntilAnExplicitRefresh) {
    auto api = util::OsApi::create();
    ScriptedCpu cpu(api.get());
    osapi::CoreCountInfo info;
    cpu.mode = 2;
    // An exception from the read does not reach the caller; it becomes a failed result carrying
    // its text.
    EXPECT_EQ("refreshCoreCountData: Exception occurred: 'boom'", cpu.getCoreCountData(info).getMessage());
    cpu.mode = 0;
    EXPECT_FALSE(cpu.getCoreCountData(info).isSuccess()) << "the stored failure is returned without reading";
    EXPECT_EQ(1, cpu.reads.load());
    EXPECT_EQ(0u, info.logical[0]);

    cpu.mode = 1;
    EXPECT_FALSE(cpu.refreshCoreCountData().isSuccess());
    cpu.mode = 0;
    ASSERT_TRUE(cpu.refreshCoreCountData().isSuccess());
    ASSERT_TRUE(cpu.getCoreCountData(info).isSuccess());
    EXPECT_EQ(6u, info.logical[0]);
    // One read threw, one failed and one succeeded; the gets in between added none.
    EXPECT_EQ(3, cpu.reads.load());
}

TEST(OsApiCacheTest, nullLoggerFacadeWritesNothingAndWorks) {
    auto api = util::OsApi::create(nullptr, nullptr);
    osapi::CoreCountInfo info;
    EXPECT_TRUE(api->getCpu()->getCoreCountData(info).isSuccess());
    EXPECT_GT(info.logical[0], 0u);
    EXPECT_EQ(nullptr, api->getLog());
}

TEST(OsApiCacheTest, concurrentGetsAndRefreshes) {
    auto api = util::OsApi::create();
    ScriptedCpu cpu(api.get());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&cpu, &failures, t] {
            osapi::CoreCountInfo info;
            for (int i = 0; i < 200; ++i) {
                // The even threads refresh on every tenth round, 4 x 20 = 80 times, while all
                // eight keep reading. A get that saw a record in the middle of its reset would
                // return something other than 6.
                if (t % 2 == 0 && i % 10 == 0 && !cpu.refreshCoreCountData().isSuccess()) ++failures;
                if (!cpu.getCoreCountData(info).isSuccess() || info.logical[0] != 6) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
}
