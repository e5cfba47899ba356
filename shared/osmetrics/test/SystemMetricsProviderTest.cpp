/*
 * Checks the host metrics provider with fixture /proc files whose percentages can be worked out by
 * hand, with live figures from /proc and df, and with helper processes for what would disturb this
 * one. CPU percentages compare two samples, so the CPU tests refresh once for the reference and
 * again for the result. Live figures move between two readings, so those tests allow a tolerance
 * or try again. The text forms and the result helper are checked directly, without a provider.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "osmetrics/RememberResultError.h"
#include "osmetrics/SystemMetricsProvider.h"
#include "osmetrics/SystemMetricsText.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"
#include "util/LastErrorResult.h"

namespace sm = osmetrics::system_metric;
using osmetrics::ProviderOptions;
using osmetrics::SystemMetrics;
using osmetrics::SystemMetricsProvider;

namespace {

// For /proc/stat this is the summary line over all processors. A file that cannot be opened gives
// an empty string.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// user, system, idle, iowait, steal, total of a "cpu" line, summed as the provider sums them.
std::vector<double> ticksOf(const std::string& line) {
    std::istringstream in(line);
    std::string label;
    in >> label;
    // Ten zeros to start with, so columns missing from a shorter line count as 0.
    std::vector<double> values(10, 0);
    for (double& value : values) in >> value;
    const double user = values[0] + values[1];
    const double system = values[2] + values[5] + values[6];
    // Positions 0 to 4 are the parts and position 5 is the total; callers rely on this order. The
    // ninth and tenth columns stay out because guest time is already part of user and nice.
    return {user, system, values[3], values[4], values[7], user + system + values[3] + values[4] + values[7]};
}

// Splits at any white space, line ends included, so shell output needs no trimming. Empty text
// gives an empty vector, so a caller that takes an element by index must know there is one.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// A fixture tree with the live processor and memory files and a /proc/stat of the test's.
class FixtureRoot {
public:
    // Memory is read on every refresh, and a part that fails for good stays off in the whole
    // process. Without these copies a fixture test could spoil the tests that run after it.
    FixtureRoot() : tree_("kestrova-osmetrics") {
        for (const char* name : {"cpuinfo", "meminfo", "vmstat"}) {
            tree_.write(std::string("proc/") + name, testsupport::readFile(std::string("/proc/") + name));
        }
    }
    // Another line follows the cpu line, as in the real file, so the provider must stop at the end
    // of the first.
    void setStat(const std::string& line) { tree_.write("proc/stat", line + "\nintr 1 2 3\n"); }
    const std::string& path() const { return tree_.path(); }

private:
    testsupport::ScratchDirectory tree_;
};

}  // namespace

TEST(SystemMetricsProviderTest, idleTimeBugIsRecognisedByTheFirstTenCharacters) {
    // The border cases are a release of exactly the ten characters, which matches, and
    // "2.6.32-27", which has nine and must not match although it is the start of the pattern.
    const struct {
        const char* release;
        bool bug;
    } cases[] = {{"2.6.32-279.el6.x86_64", true},  {"2.6.32-279", true},
                 {"2.6.32-280.el6.x86_64", false}, {"2.6.32-27", false},
                 {"6.1.0-13-amd64", false},        {"", false}};
    for (const auto& fixture : cases) {
        EXPECT_EQ(fixture.bug, osmetrics::linux::LinuxSystemMetricsProvider::hasIdleTimeBug(fixture.release))
            << fixture.release;
    }
    // A null release counts as a kernel without the bug instead of being read.
    EXPECT_FALSE(osmetrics::linux::LinuxSystemMetricsProvider::hasIdleTimeBug(nullptr));
}

// Two /proc/stat lines per row: the first refresh only stores the counters,
// the second computes the percentages or keeps them out.
TEST(SystemMetricsProviderTest, procStatLines) {
    // In the first row the counters grow by 100, 100, 700, 50 and 50, together 1000, which gives
    // 10, 10, 70, 5 and 5 percent; the two guest values change nothing. The row with nice, irq and
    // softirq splits the same sums over more columns. With unchanged counters the total grows by
    // 0, and the answer is zeros that still count as provided. With one counter backwards the
    // divisor is 2150 - 1400 = 750 while user counts as 50, so idle comes to 1100 / 750, about 147
    // percent.
    const struct {
        const char* label;
        const char* first;
        const char* second;
        bool provided;
        std::vector<float> percent;  // user, system, idle, iowait, steal
        const char* debugLine;       // expected in the debug output ("" none of the warnings)
    } cases[] = {
        {"ten values",
         "cpu  100 0 100 700 50 0 0 50 0 0",
         "cpu  200 0 200 1400 100 0 0 100 5 5",
         true,
         {10, 10, 70, 5, 5},
         ""},
        {"nine values warn and still count",
         "cpu 100 0 100 700 50 0 0 50 0",
         "cpu 200 0 200 1400 100 0 0 100 0",
         true,
         {10, 10, 70, 5, 5},
         "may provide less expected CPU time contributing values"},
        {"eleven values warn",
         "cpu 100 0 100 700 50 0 0 50 0 0 9",
         "cpu 200 0 200 1400 100 0 0 100 0 0 9",
         true,
         {10, 10, 70, 5, 5},
         "may provide additional CPU time contributing values"},
        {"nice, irq and softirq count in",
         "cpu 50 50 50 700 50 25 25 50 0 0",
         "cpu 100 100 100 1400 100 50 50 100 0 0",
         true,
         {10, 10, 70, 5, 5},
         ""},
        {"negative value",
         "cpu 100 0 100 700 50 0 0 50 0 0",
         "cpu 200 0 -200 1400 100 0 0 100 0 0",
         false,
         {},
         "Invalid (negative) value in /proc/stat line 'cpu'"},
        {"bad first token",
         "cpu 100 0 100 700 50 0 0 50 0 0",
         "cpu0 200 0 200 1400 100 0 0 100 0 0",
         false,
         {},
         "Format of /proc/stat to read cpu usages is invalid"},
        {"unchanged counters",
         "cpu 100 0 100 700 50 0 0 50 0 0",
         "cpu 100 0 100 700 50 0 0 50 0 0",
         true,
         {0, 0, 0, 0, 0},
         ""},
        // The user counter went back (total 1400 to 2150): it counts from 0 in this refresh.
        {"one counter backwards",
         "cpu 500 0 100 700 50 0 0 50 0 0",
         "cpu 50 0 200 1800 50 0 0 50 0 0",
         true,
         {100.0f * 50 / 750, 100.0f * 100 / 750, 100.0f * 1100 / 750, 0, 0},
         ""},
        // Every counter and the total went back: the percentages cover the counts since they started.
        {"all counters backwards",
         "cpu 1000 0 1000 7000 500 0 0 500 0 0",
         "cpu 10 0 10 70 5 0 0 5 0 0",
         true,
         {10, 10, 70, 5, 5},
         ""},
    };
    for (const auto& fixture : cases) {
        // Fixture tree and provider are new for each row, so the counters stored by one row are
        // never the reference of the next.
        FixtureRoot root;
        util::FlagRegistry registry;
        testsupport::RecordingLog log;
        ProviderOptions options;
        options.root = root.path();
        SystemMetricsProvider provider(&log, {}, nullptr, "SystemMetricsProvider", options);
        provider.setDebugFlag(registry.getBoolFlag("debugHostMetricsNative", true));
        // Written after the provider is built but before its first refresh, which is when the
        // counters are taken.
        root.setStat(fixture.first);
        const SystemMetrics first = provider.refresh(sm::LINUX_MASK, false, false, false);
        // One sample has no difference to work with, so the first refresh must not claim any CPU
        // value.
        EXPECT_EQ(0u, first.providedMask & sm::CPU_GROUP) << fixture.label;
        root.setStat(fixture.second);
        // Drops the lines of the first refresh, so the text checks below speak for the second line
        // alone.
        log.clear();
        const SystemMetrics second = provider.refresh(sm::LINUX_MASK, false, false, false);
        // The group counts as provided just when all of its bits are set.
        EXPECT_EQ(fixture.provided, (second.providedMask & sm::CPU_GROUP) == sm::CPU_GROUP) << fixture.label;
        if (fixture.provided) {
            const std::vector<float> got = {second.user, second.system, second.idle, second.iowait, second.steal};
            // The small tolerance covers rounding in float, as in 50 / 750.
            for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(fixture.percent[i], got[i], 1e-3) << fixture.label << i;
        }
        if (*fixture.debugLine != '\0') {
            EXPECT_TRUE(log.contains(fixture.debugLine)) << fixture.label << "\n" << log.joined();
        } else {
            // An empty text in the table asks that neither of the two column-count warnings
            // appears; other debug lines are allowed.
            EXPECT_FALSE(log.contains("Warning: /proc/stat")) << fixture.label << "\n" << log.joined();
        }
    }
}

TEST(SystemMetricsProviderTest, badLineKeepsThePreviousCounters) {
    FixtureRoot root;
    ProviderOptions options;
    options.root = root.path();
    SystemMetricsProvider provider(nullptr, {}, nullptr, "SystemMetricsProvider", options);
    root.setStat("cpu 100 0 100 700 50 0 0 50 0 0");
    provider.refresh(sm::LINUX_MASK, false, false, false);
    root.setStat("cpu 200 0 -1 1400 100 0 0 100 0 0");
    // The bad line yields no CPU values, and it must not become the new reference either.
    EXPECT_EQ(0u, provider.refresh(sm::LINUX_MASK, false, false, false).providedMask & sm::CPU_GROUP);
    root.setStat("cpu 200 0 200 1400 100 0 0 100 0 0");
    const SystemMetrics metrics = provider.refresh(sm::LINUX_MASK, false, false, false);
    // The difference runs from the first line to the third: idle grows by 700 out of 1000, which
    // is 70 percent. Had the bad line been stored, its idle value of 1400 would leave no growth at
    // all.
    EXPECT_FLOAT_EQ(70, metrics.idle);
    // One bad line does not switch the CPU part off; the next good one brings the full mask back.
    EXPECT_EQ(sm::LINUX_MASK, metrics.providedMask);
}

TEST(SystemMetricsProviderTest, percentagesAgreeWithTwoSamplesOfProcStat) {
    SystemMetricsProvider provider(nullptr, {}, nullptr, "SystemMetricsProvider");
    // Ticks move between our sample and the provider's: try again when a busy machine spoils the match.
    std::vector<double> expected;
    SystemMetrics metrics;
    bool agreed = false;
    for (int attempt = 0; attempt < 5 && !agreed; ++attempt) {
        // Each of our samples is taken just before a refresh, so both sides measure nearly the
        // same stretch of time, shifted by the moment between the two reads.
        const std::vector<double> before = ticksOf(firstLine("/proc/stat"));
        // Its result is not used; it sets the provider's reference. On a retry it also replaces
        // the older reference, which would otherwise stretch the interval.
        provider.refresh(sm::LINUX_MASK, false, false, false);
        // Gives the counters time to move: the total difference is a divisor below, and over more
        // ticks a single one weighs less.
        usleep(500000);
        const std::vector<double> after = ticksOf(firstLine("/proc/stat"));
        metrics = provider.refresh(sm::LINUX_MASK, false, false, false);
        ASSERT_EQ(sm::LINUX_MASK, metrics.providedMask);
        expected.clear();
        // Position 5 holds the total, so each part is a share of all ticks in the interval.
        for (size_t i = 0; i < 5; ++i) expected.push_back(100.0 * (after[i] - before[i]) / (after[5] - before[5]));
        const std::vector<float> got = {metrics.user, metrics.system, metrics.idle, metrics.iowait, metrics.steal};
        agreed = true;
        // All five shares must agree within one percentage point in the same attempt.
        for (size_t i = 0; i < 5; ++i) agreed = agreed && std::abs(expected[i] - got[i]) <= 1.0;
    }
    EXPECT_TRUE(agreed) << "user " << metrics.user << " vs " << expected[0] << ", idle " << metrics.idle << " vs "
                        << expected[2];
    // The five parts make up the whole total, so they add up to 100 apart from rounding.
    EXPECT_NEAR(100.0, metrics.user + metrics.system + metrics.idle + metrics.iowait + metrics.steal, 0.5);
}

namespace {

// Maps the first word of each line to its number. The keys keep their colon, as in "MemFree:", and
// the kB figures become bytes so that they compare directly with the provider's.
std::map<std::string, uint64_t> readMeminfo() {
    std::map<std::string, uint64_t> meminfo;
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> parts = words(line);
        // A line without a second word is passed over, since there is no number to take.
        if (parts.size() >= 2) meminfo[parts[0]] = std::strtoull(parts[1].c_str(), nullptr, 10) * 1024;
    }
    return meminfo;
}

// The OS module's available memory: free, buffers, page cache, swap cache and reclaimable slab.
double availableOf(std::map<std::string, uint64_t>& meminfo) {
    // The map is not const because operator[] adds a missing key with 0, so a line that this
    // kernel does not print simply adds nothing.
    return static_cast<double>(meminfo["MemFree:"] + meminfo["Buffers:"] + meminfo["Cached:"] + meminfo["SwapCached:"] +
                               meminfo["SReclaimable:"]);
}

}  // namespace

TEST(SystemMetricsProviderTest, loadAndMemoryAgreeWithProc) {
    SystemMetricsProvider provider(nullptr, {}, nullptr, "SystemMetricsProvider");
    // The load is read on both sides of the refresh because the kernel may update it in between; a
    // match with either reading is enough.
    const std::string loadBefore = words(firstLine("/proc/loadavg"))[0];
    SystemMetrics metrics = provider.refresh(sm::LINUX_MASK, false, false, false);
    const std::string loadAfter = words(firstLine("/proc/loadavg"))[0];
    ASSERT_TRUE(metrics.providedMask & sm::LOAD_AVERAGE);
    // The file shows two decimals, so a correct value can differ from it by half a hundredth;
    // 0.006 leaves a little room above that.
    const bool loadMatches = std::abs(metrics.loadAverage - std::atof(loadBefore.c_str())) < 0.006 ||
                             std::abs(metrics.loadAverage - std::atof(loadAfter.c_str())) < 0.006;
    EXPECT_TRUE(loadMatches) << metrics.loadAverage << " vs " << loadBefore;

    ASSERT_TRUE(metrics.memoryResult.isSuccess()) << metrics.memoryResult.getMessage();
    // Memory moves on a busy machine: the measure must lie between what /proc said just before and just
    // after it, with some slack, in one of a few tries.
    const double slack = 64.0 * 1024 * 1024;
    std::map<std::string, uint64_t> before;
    std::map<std::string, uint64_t> after;
    bool agreed = false;
    // Stops at the first match. The last pair of readings stays in the two maps for the message
    // and for the totals below.
    for (int attempt = 0; attempt < 5 && !agreed; ++attempt) {
        before = readMeminfo();
        metrics = provider.refresh(sm::LINUX_MASK, false, false, false);
        after = readMeminfo();
        // The readings may have moved in either direction, so the range is ordered by value and
        // then widened by the slack at both ends.
        const auto within = [&](double low, double high, uint64_t value) {
            return static_cast<double>(value) >= std::min(low, high) - slack &&
                   static_cast<double>(value) <= std::max(low, high) + slack;
        };
        agreed = within(availableOf(before), availableOf(after), metrics.memory.availableBytes) &&
                 within(static_cast<double>(before["SwapFree:"]), static_cast<double>(after["SwapFree:"]),
                        metrics.memory.swapFreeBytes);
    }
    EXPECT_TRUE(agreed) << "available " << metrics.memory.availableBytes << " vs " << availableOf(before) << ".."
                        << availableOf(after) << ", swap free " << metrics.memory.swapFreeBytes;
    // Totals do not follow the load on the machine, so they are compared exactly and without
    // slack.
    EXPECT_EQ(after["MemTotal:"], metrics.memory.totalBytes);
    EXPECT_EQ(after["SwapTotal:"], metrics.memory.swapTotalBytes);
    // Core counts and mounts were not asked for: the result keeps its initial text and the map
    // stays empty.
    EXPECT_TRUE(metrics.coreCountsResult.getMessage() == "Measure not initialized");
    EXPECT_TRUE(metrics.mounts.empty());
}

TEST(SystemMetricsProviderTest, mountsAgreeWithDfAndLeaveTmpfsOutUnlessAsked) {
    util::FlagRegistry registry;
    ProviderOptions options;
    // The test keeps hold of this registry so that it can turn a flag on later, between two
    // refreshes of the same provider.
    options.flagRegistry = &registry;
    SystemMetricsProvider provider(nullptr, {}, nullptr, "SystemMetricsProvider", options);
    const SystemMetrics metrics = provider.refreshAll();
    ASSERT_TRUE(metrics.mountsResult.isSuccess()) << metrics.mountsResult.getMessage();
    ASSERT_FALSE(metrics.mounts.empty());
    for (const auto& mount : metrics.mounts) {
        EXPECT_NE("tmpfs", mount.second.fileSystemType) << mount.first;
        // With -B1 the figures are in bytes, and tail drops the header line. The path is quoted so
        // that a blank in a mount point does not split it.
        const std::vector<std::string> df =
            words(testsupport::runShell("df -B1 --output=size,used,avail '" + mount.first + "' | tail -1").output);
        // Ends the test before the indexes below if df did not print its three figures.
        ASSERT_EQ(3u, df.size()) << mount.first;
        // Free space moves on a busy disk; the size does not.
        EXPECT_EQ(std::strtoull(df[1].c_str(), nullptr, 10) + std::strtoull(df[2].c_str(), nullptr, 10),
                  mount.second.total)
            << mount.first << " " << df[0];
    }
    const std::string tmpfs =
        testsupport::runShell("findmnt -n -r -t tmpfs -o TARGET --tab-file /proc/self/mounts | head -1").output;
    // Without a tmpfs mount the second half has nothing to find, so the test is skipped and not
    // failed; the checks above have run by then.
    if (tmpfs.empty()) GTEST_SKIP() << "no tmpfs mounted here";
    registry.setBoolFlag("debugDisableDiskBlacklistingNative", true, false, 0);
    // The same provider refreshes again, so the changed flag has to take effect without building a
    // new one.
    bool anyTmpfs = false;
    for (const auto& mount : provider.refreshAll().mounts)
        anyTmpfs = anyTmpfs || mount.second.fileSystemType == "tmpfs";
    EXPECT_TRUE(anyTmpfs);
}

TEST(SystemMetricsProviderTest, debugTextForm) {
    util::FlagRegistry registry;
    testsupport::RecordingLog log;
    SystemMetricsProvider provider(&log, {}, nullptr, "SystemMetricsProvider");
    provider.setDebugFlag(registry.getBoolFlag("debugHostMetricsNative", true));
    provider.refreshAll();
    // Lets the CPU counters move between the two refreshes; the second has a reference and can
    // print the utilisation.
    usleep(100000);
    // Makes sure the lines checked below come from the second refresh.
    log.clear();
    const SystemMetrics metrics = provider.refreshAll();
    for (const char* line :
         {"7:-- SystemMetrics: providedEntityMask = 0x0000003F", "7:    SystemLoadAvg = ", "7:    CpuUtilization = { ",
          "7:    CoreCount = { SMT-", "7:    Memory = { phys: { total: ", "7:    Mounts = { /", "7:    NetIfs = { "}) {
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.joined();
    }
    EXPECT_TRUE(metrics.interfacesResult.isSuccess()) << metrics.interfacesResult.getMessage();
}

TEST(SystemMetricsProviderTest, textForms) {
    EXPECT_EQ("{  }", osmetrics::formatMounts({}));
    EXPECT_EQ("{  }", osmetrics::formatInterfaces({}));

    util::osapi::DiskMountMap mounts;
    // The space figures agree here, 400 + 600 = 1000, and the missing I/O counters print as
    // <nullptr>.
    util::osapi::DiskMountData& root = mounts["/"];
    root = {"/dev/sda1", "ext4", "rw", "8:1", 1000, 400, 600, nullptr};
    util::osapi::DiskMountData& data = mounts["/data"];
    // Available and used add up to 900 instead of 1000, so the text marks the space figures as
    // invalid but still prints them.
    data = {"/dev/sdb1", "xfs", "rw", "8:17", 1000, 400, 500, nullptr};
    // The first two numbers are printed as bytes, the last two as plain counts.
    data.io = std::make_shared<util::osapi::DiskIo>(util::osapi::DiskIo{512, 1024, 3, 4});
    EXPECT_EQ(
        "{ /: { { '/dev/sda1', 'ext4', 'rw', '8:1' }, { total: 1000B, avail: 400B, used: 600B }, <nullptr> }, "
        "/data: { { '/dev/sdb1', 'xfs', 'rw', '8:17' }, *INVALID*{ total: 1000B, avail: 400B, used: 500B }, "
        "{ { rx: 512B, tx: 1024B }, { rx: 3, tx: 4 } } } }",
        osmetrics::formatMounts(mounts));

    util::osapi::NetworkInterfaceMap interfaces;
    util::osapi::NetworkInterfaceData& eth = interfaces["eth0"];
    eth.name = "eth0";
    eth.displayName = "eth0";
    eth.speed = 1000000000;
    eth.hardwareAddress = {0x02, 0x42, 0xac, 0x11, 0x00, 0x02};
    util::osapi::NetworkInterfaceAddress v4;
    // Four bytes are enough here: the family is left at its default, which prints as an IPv4
    // address.
    v4.address[0] = 10, v4.address[1] = 0, v4.address[2] = 0, v4.address[3] = 7;
    util::osapi::NetworkInterfaceAddress v6;
    v6.family = util::osapi::NetworkInterfaceAddress::IPV6;
    // Bytes 2 to 14 stay zero, and the run of zeros is shortened to "::", giving fe80::1.
    v6.address[0] = 0xfe, v6.address[1] = 0x80, v6.address[15] = 1;
    eth.addresses = {v4, v6};
    eth.receivedBytes = 10;
    eth.transmittedBytes = 20;
    EXPECT_EQ(
        "{ eth0: { { eth0, eth0, 1000000000bps, 02:42:ac:11:00:02, [ 10.0.0.7, fe80::1 ] }, "
        "{ rx: 10B, tx: 20B } } }",
        osmetrics::formatInterfaces(interfaces));

    // SMT-2 fits the ratio 8 / 4 of the first two groups. Three equal numbers are printed once, as
    // in real( 4 ), while differing ones are all listed, as in physical( 1, 2, 1 ).
    util::osapi::CoreCountInfo cores = {{4, 4, 4}, {8, 8, 8}, {1, 2, 1}};
    EXPECT_EQ("{ SMT-2, real( 4 ), physical( 1, 2, 1 ) }", osmetrics::formatCoreCounts(cores));
    // With all counts at zero the text falls back to SMT-1, so nothing is divided by zero.
    EXPECT_EQ("{ SMT-1, real( 0 ), physical( 0 ) }", osmetrics::formatCoreCounts({}));

    // More memory available than there is in total makes the first group invalid, and used prints
    // as 0 instead of wrapping round to a huge number. Swap is consistent: 50 - 20 = 30.
    util::osapi::MemoryData memory{1000, 1200, 50, 20, 7};
    EXPECT_EQ(
        "{ phys: *INVALID*{ total: 1000, avail: 1200, used: 0 }, swap: { total: 50, avail: 20, used: 30 }, "
        "pagefaults: 7 }",
        osmetrics::formatMemory(memory));

    SystemMetrics metrics;
    // The five shares add up to 100, which makes the text valid.
    metrics.user = 10, metrics.system = 20, metrics.idle = 60, metrics.iowait = 5, metrics.steal = 5;
    EXPECT_EQ("{ 10%, 20%, 60%, 5%, 5% }", osmetrics::formatCpuUtilization(metrics));
    // Now they add up to 90, so the same figures carry the invalid mark.
    metrics.idle = 50;
    EXPECT_EQ("*INVALID*{ 10%, 20%, 50%, 5%, 5% }", osmetrics::formatCpuUtilization(metrics));
}

TEST(SystemMetricsProviderTest, rememberResultError) {
    util::Result holder("old failure");
    // A success passes through as a success even though the holder still has an old failure in it.
    EXPECT_TRUE(osmetrics::rememberResultError(holder, util::Result()).isSuccess());
    EXPECT_EQ("new failure", osmetrics::rememberResultError(holder, util::Result("new failure")).getMessage());
    // Holder and argument are the same object here, so the text must survive being assigned to
    // itself.
    EXPECT_EQ("new failure", osmetrics::rememberResultError(holder, holder).getMessage());
    // Only the text crosses: a plain result holds the failure of an errno result.
    errno = ENOENT;
    // Built straight after errno is set, since any call in between could change it.
    const util::LastErrorResult lastError("open");
    EXPECT_FALSE(lastError.isSuccess());
    EXPECT_EQ(lastError.getMessage(), osmetrics::rememberResultError(holder, lastError).getMessage());
    // A set of metrics that nobody has filled must not look like a successful measurement of
    // zeros.
    const SystemMetrics fresh;
    for (const util::Result* result :
         {&fresh.coreCountsResult, &fresh.memoryResult, &fresh.mountsResult, &fresh.interfacesResult}) {
        EXPECT_EQ("Measure not initialized", result->getMessage());
    }
    // Zero is a possible number of page faults, so -1 stands for not measured.
    EXPECT_EQ(-1, fresh.memory.majorPageFaults);
}

// The process-wide part switches, in helper processes of their own.
TEST(SystemMetricsProviderTest, permanentFailureSwitchesThePartOffInEveryProvider) {
    // A part that is switched off stays off for the life of the process, so doing this here would
    // break the other tests.
    const testsupport::ChildResult child =
        testsupport::runChild({testsupport::helperPath("SystemMetricsPartHelper"), "permanent"}, {});
    ASSERT_EQ(0, child.exitCode) << child.output;
    // The first provider reports the failed read and the warning. The second no longer tries and
    // keeps the initial text, as does the live one, whose memory part still succeeds: the switch
    // works for a single part.
    for (const char* line :
         {"first.coreCounts=readCoreCountData: Failed to read '/proc/cpuinfo'", "unrecoverable=1",
          "warning=5:Unrecoverable error reading CPU core count information (readCoreCountData: Failed to read",
          "Retrieval for CPU core counts metrics will be disabled!", "second.coreCounts=Measure not initialized",
          "live.coreCounts=Measure not initialized", "live.memory=Success", "live.coreCountLine=0"}) {
        EXPECT_NE(std::string::npos, child.output.find(line)) << line << "\n" << child.output;
    }
}

TEST(SystemMetricsProviderTest, interfaceCountersAgreeWithProcNetDevOnAVethPair) {
    // Tries the same unshare options on a command that does nothing, so a machine that forbids
    // them skips the test and does not fail it.
    if (std::system("unshare -rnm true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no private network namespace here (unshare -rnm fails)";
    }
    // In a network namespace of its own the helper has its interfaces to itself, so traffic of the
    // host does not reach the counters.
    const testsupport::ChildResult child = testsupport::runShell(
        "unshare -rnm " + testsupport::helperPath("SystemMetricsPartHelper") + " network-counters");
    // Looked at before the exit code, so a kernel without veth leads to a skip whatever code the
    // helper ends with.
    if (child.output.find("error=no veth pair") != std::string::npos) {
        GTEST_SKIP() << "the kernel has no veth interfaces here";
    }
    ASSERT_EQ(0, child.exitCode) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("result=Success")) << child.output;
    for (const char* name : {"k0", "k1"}) {
        const size_t at = child.output.find(std::string(name) + "=");
        ASSERT_NE(std::string::npos, at) << name << "\n" << child.output;
        // Skips the two letters of the name and the equals sign.
        std::istringstream values(child.output.substr(at + 3));
        unsigned long long rx, tx, rxBefore, rxAfter, txBefore, txAfter;
        // The order is fixed by the helper's output: the two measured values, then the bounds for
        // received and for transmitted bytes.
        values >> rx >> tx >> rxBefore >> rxAfter >> txBefore >> txAfter;
        // The counters do not go down while the helper runs, so a correct value lies between the
        // reading before it and the one after it.
        EXPECT_LE(rxBefore, rx) << name;
        EXPECT_GE(rxAfter, rx) << name;
        EXPECT_LE(txBefore, tx) << name;
        EXPECT_GE(txAfter, tx) << name;
        // Zeros everywhere would satisfy all four bounds, so some traffic is required for the
        // comparison to mean anything.
        EXPECT_GT(rx + tx, 0u) << name << ": no traffic crossed the pair\n" << child.output;
    }
}
