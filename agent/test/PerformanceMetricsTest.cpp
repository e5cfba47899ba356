// The performance-metrics sampling over injected process and host readings:
// which series get a sample, with which value, and what the CPU tolerance rule
// drops; the agent's kind (standalone or not, its start-up settings) and the
// disable flags decide what is measured at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "OsiTestSupport.h"
#include "RecordingAgent.h"
#include "agent/AgentSettings.h"
#include "agent/metrics/OsiInformation.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/WellKnownDimension.h"
#include "agent/module/PerformanceMetrics.h"
#include "util/AgentLog.h"

namespace {

namespace TimeseriesId = agent::TimeseriesId;
using agent::metrics::TimeSeriesObjectKey;

// Runs one sampling pass per case over readings the test supplies and then reads the booked series
// back by key. The agent subclass decides what kind of agent the module sees, the module subclass
// replaces the measuring and sending hooks, and the lookup helpers turn a series without a valid
// sample into NAN, so presence and value come from one call. Kind, flags and readings have to be
// in place before attach and sample. A series count has to be taken before a lookup of an
// unsampled key, because the lookup goes through addTimeSeriesByKey.
class SwitchableAgent : public agenttest::RecordingAgent {
public:
    // The settings go to the base constructor, so a test has to fill them before it creates the
    // agent. No test here calls initialize(), so the base destructor returns without a shutdown.
    explicit SwitchableAgent(const agent::AgentSettings& settings = agent::AgentSettings())
        : RecordingAgent("http://127.0.0.1:9", settings) {}
    // Reads the field at each call, so a test can still change the kind after construction, before
    // it attaches the module.
    bool isStandalone() const override { return standalone; }
    bool standalone = true;
};

// Puts public fields behind the protected hooks: whatever the test stores in process and host is
// what the next sample() works on, and sending the host information is reduced to a count.
class InjectedPerformanceMetrics : public agent::module::PerformanceMetrics {
public:
    osmetrics::ProcessMetrics process;
    osmetrics::SystemMetrics host;
    int osiSends = 0;

protected:
    osmetrics::ProcessMetrics measureProcess() override { return process; }
    osmetrics::SystemMetrics measureHost() override { return host; }
    void sendOsiInformation(const osmetrics::SystemMetrics&) override { ++osiSends; }
};

// The value of the series' last sample; NAN when it has none.
double last(InjectedPerformanceMetrics& module, const TimeSeriesObjectKey& key) {
    // The result is dereferenced unchecked: even a key that was never sampled has to yield a
    // series object, one whose last sample is not valid.
    const auto series = module.getDispatcher().addTimeSeriesByKey(key, agent::metrics::AVERAGE);
    // NAN equals nothing, itself included, so an EXPECT_EQ on a missing sample fails, and absence
    // has to be tested with std::isnan.
    return series->getLastSample().valid ? series->getLastSample().value : NAN;
}

// For series identified by metric and entity alone; those of disks and interfaces need a key with
// dimensions.
double last(InjectedPerformanceMetrics& module, TimeseriesId::Enum metricId, std::uint64_t entity) {
    return last(module, TimeSeriesObjectKey(metricId, entity));
}

// The memory figures divide evenly: 8000 - 2000 = 6000 used and 2000 / 8000 = 25 percent
// available. The load of 1.5 is exact in a float, so tests may compare it with EXPECT_EQ.
osmetrics::SystemMetrics cpu(float user, float system, float idle, float iowait, float steal) {
    osmetrics::SystemMetrics host;
    host.loadAverage = 1.5f;
    host.user = user;
    host.system = system;
    host.idle = idle;
    host.iowait = iowait;
    host.steal = steal;
    host.memory.totalBytes = 8000;
    host.memory.availableBytes = 2000;
    return host;
}

TEST(PerformanceMetricsTest, aCpuBreakdownOutsideHalfAPercentIsDroppedWithAWarningOnlyInDebugMode) {
    // The limit itself is already outside: 50.5 + 10 + 40 = 100.5 is dropped, 100.4 is kept. The
    // last row needs all five shares in the total: 5 * 20.08 = 100.4, while the first three alone
    // give 60.24.
    const struct {
        const char* name;
        osmetrics::SystemMetrics host;
        bool sent;
    } cases[] = {
        {"100.4", cpu(50.4f, 10, 40, 0, 0), true},
        {"100.5", cpu(50.5f, 10, 40, 0, 0), false},
        {"99.5", cpu(49.5f, 10, 40, 0, 0), false},
        {"spread over all five", cpu(20.08f, 20.08f, 20.08f, 20.08f, 20.08f), true},
    };
    for (const auto& c : cases) {
        // Both debug settings run for every row, since the flag may change only the warning, not
        // which samples are dropped.
        for (bool debug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (debug ? " debug" : ""));
            SwitchableAgent agent;
            // Created before sampling because it raises the log levels to finest.
            agenttest::ConsoleCapture console(*agent.getLog());
            agent.getFlagRegistry().getBoolFlag("debugPerformanceMetricsNative", false)->exchange(debug);
            InjectedPerformanceMetrics module;
            module.host = c.host;
            module.attach(agent);
            module.sample(1000);
            const std::uint64_t osi = agent.getOsiId();
            // The load average is not part of the breakdown and is booked even when the CPU shares
            // are dropped.
            EXPECT_EQ(last(module, TimeseriesId::HOST_PERFORMANCE_CPU_LOAD, osi), 1.5);
            EXPECT_EQ(!std::isnan(last(module, TimeseriesId::HOST_PERFORMANCE_CPU_USER, osi)), c.sent);
            // Steal is 0 in the first row and still has to be a valid sample: a zero share is a
            // value, not a gap.
            EXPECT_EQ(!std::isnan(last(module, TimeseriesId::HOST_PERFORMANCE_CPU_STEAL, osi)), c.sent);
            if (c.sent) {
                EXPECT_FLOAT_EQ(last(module, TimeseriesId::HOST_PERFORMANCE_CPU_IDLE, osi), c.host.idle);
            }
            const std::string text = console.text();
            EXPECT_EQ(text.find("CPU utilization measures dropped. Exceeded the tolerance value of 0.5% (Total: ") !=
                          std::string::npos,
                      !c.sent && debug)
                << text;
        }
    }
}

TEST(PerformanceMetricsTest, whatIsSampledFollowsTheAgentKindAndTheDisableFlags) {
    const struct {
        const char* name;
        bool standalone;
        bool workerProcessMetrics;
        // Null leaves both disable flags alone.
        const char* disableFlag;
        bool processSeries;  // 60002 and the others
        // Separate from processSeries because workerProcessMetrics gives an agent that is not
        // standalone the CPU time and no other process series.
        bool cpuTime;        // 60007
        bool hostSeries;
    } cases[] = {
        {"standalone", true, false, nullptr, true, true, true},
        {"process metrics disabled", true, false, "debugDisableProcessMetricsNative", false, false, true},
        {"host metrics disabled", true, false, "debugDisableHostMetricsNative", true, true, false},
        {"not standalone", false, false, nullptr, false, false, false},
        {"not standalone, worker CPU times", false, true, nullptr, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentSettings settings;
        settings.workerProcessMetrics = c.workerProcessMetrics;
        SwitchableAgent agent(settings);
        agent.standalone = c.standalone;
        if (c.disableFlag != nullptr) agent.getFlagRegistry().getBoolFlag(c.disableFlag, false)->exchange(true);
        InjectedPerformanceMetrics module;
        module.process.cpuUsage = 12.5f;
        module.process.cpuTimeDelta = 4000000;
        module.process.memoryUsed = 1 << 20;
        module.host = cpu(50, 10, 40, 0, 0);
        module.attach(agent);
        module.sample(1000);
        // Taken before the first last() call, whose lookup could itself add a series and spoil the
        // check for zero below.
        const std::size_t sampled = module.getDispatcher().getManagedSeriesCount();
        const std::uint64_t pgi = agent.getProcessGroupInstanceId();
        EXPECT_EQ(!std::isnan(last(module, TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_USAGE, pgi)),
                  c.processSeries);
        EXPECT_EQ(!std::isnan(last(module, TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_WORKING_SET_SIZE, pgi)),
                  c.processSeries);
        const double cpuTime = last(module, TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_TIME_TOTAL, pgi);
        EXPECT_EQ(!std::isnan(cpuTime), c.cpuTime);
        // Microseconds outside the classic-product mode.
        if (c.cpuTime) {
            // The injected delta of 4000000 is booked divided by 1000.
            EXPECT_EQ(cpuTime, 4000);
        }
        EXPECT_EQ(!std::isnan(last(module, TimeseriesId::HOST_PERFORMANCE_MEM_USED, agent.getOsiId())), c.hostSeries);
        // The host information is sent once per sampling, and only when the host series are
        // measured.
        EXPECT_EQ(module.osiSends, c.hostSeries ? 1 : 0);
        if (!c.processSeries && !c.cpuTime && !c.hostSeries) {
            EXPECT_EQ(sampled, 0u);
        }
    }
}

TEST(PerformanceMetricsTest, memoryFiguresTheProcessCountAndTheSeriesOfDisksAndInterfaces) {
    SwitchableAgent agent;
    InjectedPerformanceMetrics module;
    module.host = cpu(50, 10, 40, 0, 0);
    module.host.memory.swapTotalBytes = 500;
    module.host.memory.swapFreeBytes = 200;
    // A default Result means success; the module books the mounts only then.
    module.host.mountsResult = util::Result();
    util::osapi::DiskMountData root;
    root.used = 70;
    root.available = 30;
    // Only the root gets an I/O record; the pointer of /tmp stays null, which the last check
    // relies on.
    root.io = std::make_shared<util::osapi::DiskIo>();
    util::osapi::DiskMountData tmp;
    tmp.used = 5;
    tmp.available = 6;
    module.host.mounts = {{"/", root}, {"/tmp", tmp}};
    module.host.interfacesResult = util::Result();
    module.host.interfaces["eth0"].receivedBytes = 1000;
    module.attach(agent);
    module.sample(1000);
    const std::uint64_t osi = agent.getOsiId();
    EXPECT_EQ(last(module, TimeseriesId::HOST_PERFORMANCE_MEM_USED, osi), 6000);
    EXPECT_EQ(last(module, TimeseriesId::HOST_PERFORMANCE_MEM_AVAILABLE, osi), 2000);
    EXPECT_EQ(last(module, TimeseriesId::HOST_PERFORMANCE_MEM_PERCENTAGE_AVAILABLE, osi), 25);
    // Swap used is total minus free: 500 - 200 = 300.
    EXPECT_EQ(last(module, TimeseriesId::HOST_PERFORMANCE_SWAP_USED, osi), 300);
    EXPECT_EQ(last(module, TimeseriesId::HOST_PERFORMANCE_SWAP_AVAILABLE, osi), 200);
    EXPECT_EQ(
        last(module, TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_PROCESS_COUNT, agent.getProcessGroupInstanceId()),
        1);
    // Five of the process, eleven of the host (no page-fault count), eight of
    // the disks (four of them the root's I/O) and two of the interface.
    EXPECT_EQ(module.getDispatcher().getManagedSeriesCount(), 26u);
    // Rebuilds the key of a disk series: the host as entity, plus a DISK dimension whose id is
    // derived from host and mount. It has to match the module's key exactly, or the lookup finds
    // no sample.
    auto disk = [&](TimeseriesId::Enum metricId, const std::string& mount) {
        agent::metrics::Dimensions dimensions;
        EXPECT_TRUE(
            dimensions.addWellKnown(agent::metrics::DISK, agent::metrics::OsiInformation::getDiskId(osi, mount)));
        return last(module, TimeSeriesObjectKey(metricId, osi, dimensions));
    };
    EXPECT_EQ(disk(TimeseriesId::HOST_PERFORMANCE_DISK_USED_ON_OSI, "/tmp"), 5);
    EXPECT_EQ(disk(TimeseriesId::HOST_PERFORMANCE_DISK_AVAILABLE_ON_OSI, "/tmp"), 6);
    EXPECT_EQ(disk(TimeseriesId::HOST_PERFORMANCE_DISK_USED_ON_OSI, "/"), 70);
    // Untouched counters still give a sample; what matters is that the I/O record exists.
    EXPECT_FALSE(std::isnan(disk(TimeseriesId::HOST_PERFORMANCE_DISK_WRITE_OPERATIONS_ON_OSI, "/")));
    EXPECT_TRUE(std::isnan(disk(TimeseriesId::HOST_PERFORMANCE_DISK_READ_BYTES_ON_OSI, "/tmp")));
}

TEST(PerformanceMetricsTest, aHostWithoutTotalMemoryGivesZeroPercentAndFailedTablesGiveNoSeries) {
    SwitchableAgent agent;
    InjectedPerformanceMetrics module;
    module.host = cpu(50, 10, 40, 0, 0);
    // With a total of 0 the percentage has no divisor; the module has to book 0, not skip the
    // sample or divide.
    module.host.memory.totalBytes = 0;
    module.host.memory.availableBytes = 0;
    util::osapi::DiskMountData root;
    module.host.mounts = {{"/", root}};
    // The table above is filled on purpose: the failed result alone has to keep its entries from
    // being booked.
    module.host.mountsResult = util::Result("no mounts");
    // The subscript alone inserts an interface with default counters.
    module.host.interfaces["eth0"];
    module.host.interfacesResult = util::Result("no interfaces");
    module.attach(agent);
    module.sample(1000);
    EXPECT_EQ(last(module, TimeseriesId::HOST_PERFORMANCE_MEM_PERCENTAGE_AVAILABLE, agent.getOsiId()), 0);
    for (const auto& entry : {std::make_pair(agent::metrics::DISK, "/"), std::make_pair(agent::metrics::NIC, "eth0")}) {
        agent::metrics::Dimensions dimensions;
        EXPECT_TRUE(dimensions.addWellKnown(entry.first,
                                            agent::metrics::OsiInformation::getDiskId(agent.getOsiId(), entry.second)));
        EXPECT_TRUE(
            std::isnan(last(module, TimeSeriesObjectKey(entry.first == agent::metrics::DISK
                                                            ? TimeseriesId::HOST_PERFORMANCE_DISK_USED_ON_OSI
                                                            : TimeseriesId::HOST_PERFORMANCE_NET_IFC_RECEIVED_ON_OSI,
                                                        agent.getOsiId(), dimensions))));
    }
}

}  // namespace
