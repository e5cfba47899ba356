// A standalone agent with the performance-metrics module and short periods
// against the test monitoring server: the host series it sends agree with
// /proc/meminfo, `df -B1` and the /proc counters read around the run, and
// every host sample brings an OsiInformation message.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "../AgentTestSupport.h"
#include "../RecordingAgent.h"
#include "agent/metrics/Dimensions.h"
#include "agent/metrics/OsiInformation.h"
#include "agent/module/PerformanceMetrics.h"
#include "protocols/messages/timeseries.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"

namespace {

namespace ts = protocols::messages::timeseries;

// Runs an agent that reports itself as standalone until two time-series messages have arrived,
// then compares them with the system's own figures. Network and disk counters are read before the
// start and after the shutdown, so their differences span the run; memory and file-system figures
// are taken while the agent still runs. Received items are folded into one count and sum per
// metric and dimension. Levels are then compared by mean, and rates by their total against the
// counter differences.
class StandaloneAgent : public agenttest::RecordingAgent {
public:
    using RecordingAgent::RecordingAgent;
    bool isStandalone() const override { return true; }
};

// Values of /proc/meminfo in bytes.
std::map<std::string, double> meminfo() {
    std::map<std::string, double> values;
    std::ifstream in("/proc/meminfo");
    std::string name;
    double kilobytes;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // The name loses its trailing colon: "MemTotal: 1000 kB" is stored as MemTotal with
        // 1024000.
        if (fields >> name >> kilobytes) values[name.substr(0, name.size() - 1)] = kilobytes * 1024;
    }
    return values;
}

// Bytes received plus sent over all interfaces of /proc/net/dev.
double networkBytes() {
    std::ifstream in("/proc/net/dev");
    std::string line;
    double total = 0;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        // The two header lines have no colon and drop out here.
        if (colon == std::string::npos) continue;
        std::istringstream fields(line.substr(colon + 1));
        double value;
        for (int column = 0; column < 9 && fields >> value; ++column) {
            // Counted after the colon, column 0 holds the received bytes and column 8 the sent
            // bytes.
            if (column == 0 || column == 8) total += value;
        }
    }
    return total;
}

// Sectors read plus written over all devices of /proc/diskstats, in bytes.
double diskBytes() {
    std::ifstream in("/proc/diskstats");
    std::string line;
    double total = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string major, minor, device;
        double value;
        fields >> major >> minor >> device;
        for (int column = 0; column < 7 && fields >> value; ++column) {
            // After the device name, column 2 is sectors read and column 6 sectors written; the
            // kernel counts them in units of 512 bytes whatever the device's own sector size.
            if (column == 2 || column == 6) total += value * 512;
        }
    }
    return total;
}

struct Series {
    double count = 0;
    double sum = 0;
    // A series that never arrived has a mean of 0 instead of a division by zero.
    double mean() const { return count == 0 ? 0 : sum / count; }
};

TEST(HostMetricsServerTest, theHostSeriesAgreeWithTheSystemAndEverySampleBringsOsInformation) {
    testserver::TestServer server;
    server.start();
    // Declared before the agent, which gets its address, so that it is destroyed after the agent.
    agent::module::PerformanceMetrics module;
    StandaloneAgent agent(server.url());
    agent.options["loglevelcon"] = "none";
    agent.options["periodictaskintervalms"] = "100";
    agent.addModule(&module);
    const double networkBefore = networkBytes();
    const double diskBefore = diskBytes();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(agent.initialize());
    // The predicate ignores the record it is given and looks at the total, so the wait ends with
    // the second message.
    ASSERT_FALSE(agenttest::awaitRecord(server, [&](const std::string&) {
                     return agenttest::countOf(server, "AGENT_TIMESERIES_V3") >= 2;
                 }).empty());
    const std::map<std::string, double> memory = meminfo();
    const std::string df = testsupport::runShell("df -B1 --output=used,avail / | tail -1").output;
    // The agent stops before the counters are read again, so the differences also cover its last
    // samples.
    agent.shutdown(false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double networkDelta = networkBytes() - networkBefore;
    const double diskDelta = diskBytes() - diskBefore;
    server.stop();

    const std::uint64_t osi = agent.getOsiId();
    std::map<std::string, Series> series;  // "<metric id>/<dimension value>"
    for (const ts::AgentTimeseriesMessage3& message :
         agenttest::decodedRecords<ts::AgentTimeseriesMessage3>(server, "AGENT_TIMESERIES_V3")) {
        for (const ts::AgentMetricList3& list : message.metriclist()) {
            for (const ts::AgentMetricItem3& item : list.metricitems()) {
                std::string key = std::to_string(item.tsidentifier()) + "/";
                // An item without dimensions gets a key such as "50004/"; one with a single
                // dimension gets its value after the slash, which keeps disks and interfaces
                // apart.
                if (item.dimensions_size() == 1) key += item.dimensions(0).value().value();
                if (item.tsidentifier() >= 50000 || item.tsidentifier() < 400) {
                    EXPECT_EQ(item.monitoredentityid(), osi);
                }
                // Adding counts and sums weights the mean by samples: 10 samples summing to 50 and
                // 30 summing to 70 give 120 / 40 = 3.
                series[key].count += static_cast<double>(item.statcounter().count());
                series[key].sum += item.statcounter().sum();
            }
        }
    }
    const double total = memory.at("MemTotal");
    // Memory use moves between the samples and the snapshot, hence a tolerance of 5 % of the total
    // memory.
    EXPECT_NEAR(series["50004/"].mean(), memory.at("MemAvailable"), total * 0.05);
    EXPECT_NEAR(series["50008/"].mean(), total - memory.at("MemAvailable"), total * 0.05);
    // On a host without swap the 5 % is 0, which leaves the fixed 1 MiB as tolerance.
    const double swapSlack = memory.at("SwapTotal") * 0.05 + 1048576;
    EXPECT_NEAR(series["50009/"].mean(), memory.at("SwapFree"), swapSlack);
    EXPECT_NEAR(series["50010/"].mean(), memory.at("SwapTotal") - memory.at("SwapFree"), swapSlack);

    // The disk id is derived from the host id and the mount point; its hex form must equal the
    // dimension value in the series keys.
    const std::string root = agent::metrics::toHex(agent::metrics::OsiInformation::getDiskId(osi, "/"));
    std::istringstream dfFields(df);
    double used = 0, available = 0;
    ASSERT_TRUE(dfFields >> used >> available) << df;
    const double diskSlack = (used + available) * 0.01 + 64 * 1048576;
    // Stops here when the series is missing, since its mean of 0 would otherwise look like a wrong
    // measurement.
    ASSERT_GT(series["311/" + root].count, 0) << "no series of the root file system";
    EXPECT_NEAR(series["311/" + root].mean(), used, diskSlack);
    EXPECT_NEAR(series["310/" + root].mean(), available, diskSlack);

    // Rates per second, booked every 100 ms: what they add up to cannot
    // exceed what the counters moved during the run (plus a period's drift).
    double diskRateBytes = 0;
    double networkRateBytes = 0;
    double interfaceSeries = 0;
    for (const auto& entry : series) {
        // Parsing stops at the slash, so "312/ab" gives 312.
        const int metricId = std::stoi(entry.first);
        EXPECT_GE(entry.second.sum, 0) << entry.first;
        // Each rate stands for one period of 0.1 s: three samples of 1000 bytes per second add up
        // to 300 bytes. The factor must follow the periodictaskintervalms set above.
        if (metricId == 312 || metricId == 313) diskRateBytes += entry.second.sum * 0.1;
        if (metricId == 50034 || metricId == 50035) networkRateBytes += entry.second.sum * 0.1;
        // Keys are unique, so this counts distinct interfaces, not samples.
        if (metricId == 50034) interfaceSeries += 1;
    }
    EXPECT_GT(interfaceSeries, 0);
    // A counter difference of 1000000 bytes allows 1565536; the fixed part keeps a nearly idle
    // network from failing.
    EXPECT_LE(networkRateBytes, networkDelta * 1.5 + 65536) << seconds;
    EXPECT_LE(diskRateBytes, diskDelta * 1.5 + 1048576) << seconds;

    // One OsiInformation per host sample (the CPU load is sampled every time).
    EXPECT_GE(static_cast<double>(agenttest::countOf(server, "OSI_INFO")), series["50002/"].count);
    // With no CPU sample at all the comparison above would hold as 0 >= 0.
    EXPECT_GT(series["50002/"].count, 0);
}

}  // namespace
