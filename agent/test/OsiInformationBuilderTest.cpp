// The host OsiInformation of a performance-metrics sample, built from the live
// system and sent to the test monitoring server, where the official protobuf
// library reads it; compared with lscpu, nproc, /proc/meminfo and python3's
// MD5. Without cluster time nothing is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "AgentTestSupport.h"
#include "OsiTestSupport.h"
#include "RecordingAgent.h"
#include "agent/metrics/OsiInformation.h"
#include "osmetrics/SystemMetricsProvider.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "topology.pb.h"

namespace {

// Runs a command that prints one number; stoull stops at the newline after it. A non-zero exit
// code records a failure and gives 0, so the test continues to its comparison. In a pipeline the
// code is that of the last command.
std::uint64_t shellNumber(const std::string& command) {
    const testsupport::ChildResult result = testsupport::runShell(command);
    EXPECT_EQ(result.exitCode, 0) << command;
    return result.exitCode == 0 ? std::stoull(result.output) : 0;
}

TEST(OsiInformationBuilderTest, withoutClusterTimeSendFailsAndKeepsTheMessage) {
    agenttest::RecordingAgent agent("http://127.0.0.1:9");
    agent.options["loglevelcon"] = "none";
    static_cast<void>(agent.initialize());
    // The dispatcher exists even though no server answered, so the missing cluster time is what
    // makes send() fail.
    ASSERT_NE(agent.getDispatcher(), nullptr);
    ASSERT_FALSE(agent.hasClusterTime());
    agent::metrics::OsiInformation builder(agent);
    builder.setMemory(1);
    // Failure comes back as a Result and not as an exception, with the reason in its message.
    const util::Result sent = builder.send();
    EXPECT_FALSE(sent.isSuccess());
    EXPECT_EQ(sent.getMessage(), "Cluster time not yet available. Discarding OsiInformation message...");
    agent.shutdown(false);
}

TEST(OsiInformationBuilderTest, theLiveHostAsTheServerReadsIt) {
    testserver::TestServer server;
    server.start();
    agenttest::RecordingAgent agent(server.url());
    agent.options["loglevelcon"] = "none";
    ASSERT_TRUE(agent.initialize());
    ASSERT_TRUE(agent.hasClusterTime());
    osmetrics::SystemMetricsProvider provider(nullptr, agent.getConsumptionHandler(), nullptr, "test");
    // One snapshot feeds the builder and later serves as the expected value, so a mount or
    // interface that changes meanwhile cannot upset the comparison.
    const osmetrics::SystemMetrics host = provider.refreshAll();
    ASSERT_TRUE(host.mountsResult.isSuccess());
    ASSERT_TRUE(host.interfacesResult.isSuccess());
    {
        agent::metrics::OsiInformation builder(agent);
        builder.setCpuCores(host.coreCounts);
        builder.setMemory(host.memory.totalBytes);
        builder.setDisks(host.mounts);
        builder.setNetworkInterfaces(host.interfaces);
        ASSERT_TRUE(builder.send().isSuccess());
    }
    // Waits for the message to arrive before the agent and server are stopped; the records are
    // decoded after that, when no more can be added.
    const std::string record = agenttest::awaitRecord(server, agenttest::ofType("OSI_INFO"));
    agent.shutdown(false);
    server.stop();
    ASSERT_FALSE(record.empty());
    const std::vector<topology::OsiInformation> messages =
        agenttest::decodedRecords<topology::OsiInformation>(server, "OSI_INFO");
    ASSERT_EQ(messages.size(), 1u);
    const topology::OsiInformation& message = messages[0];
    const std::uint64_t osId = agent.getOsiId();
    EXPECT_EQ(message.osid(), osId);
    EXPECT_GT(message.timestamp(), 0u);
    // Counts distinct core and socket pairs, since lscpu prints one line per logical processor: 8
    // lines from 4 cores with two threads each come down to 4.
    EXPECT_EQ(message.cpucores(), shellNumber("lscpu -p=Core,Socket | grep -v '^#' | sort -u | wc -l"));
    // With --all the installed processors are counted, not just those this process may run on.
    EXPECT_EQ(message.logicalcpucores(), shellNumber("nproc --all"));
    // The kernel gives the value in units of 1024 bytes, so 2048 in the file means 2097152 bytes.
    const std::uint64_t memTotal = shellNumber("awk '/^MemTotal:/ {print $2}' /proc/meminfo") * 1024;
    EXPECT_EQ(message.physicalmemory(), memTotal);
    EXPECT_EQ(message.memory().memorytotal(), memTotal);
    // The builder was given just the total memory, and what was not set must be absent and not 0.
    EXPECT_FALSE(message.memory().has_swaptotal());
    // Must hold before the loop, which moves through the map and the message in step and would
    // otherwise run past the end of the map. The message has to keep the map's order.
    ASSERT_EQ(static_cast<std::size_t>(message.diskusage_size()), host.mounts.size());
    auto mount = host.mounts.begin();
    for (const topology::OsiDisk& disk : message.diskusage()) {
        EXPECT_EQ(disk.name().value(), mount->first);
        EXPECT_EQ(disk.diskid(), osId ^ agenttest::md5Fold(mount->first));
        EXPECT_EQ(disk.total(), mount->second.total);
        EXPECT_EQ(disk.verbatimfilesystemtype().value(), mount->second.fileSystemType);
        ++mount;
    }
    ASSERT_EQ(static_cast<std::size_t>(message.networkinterface_size()), host.interfaces.size());
    auto entry = host.interfaces.begin();
    for (const topology::OsiNetworkIfc& ifc : message.networkinterface()) {
        EXPECT_EQ(ifc.name().value(), entry->first);
        EXPECT_EQ(ifc.networkifcid(), osId ^ agenttest::md5Fold(entry->first));
        // A speed of 0 means there is none to report, so the field is expected just for the other
        // interfaces.
        EXPECT_EQ(ifc.has_speed(), entry->second.speed != 0) << entry->first;
        // This builder leaves out MAC and IP addresses, unlike the message of the OS information
        // module.
        EXPECT_FALSE(ifc.has_macaddress());
        EXPECT_EQ(ifc.ipaddresses_size(), 0);
        ++entry;
    }
    // The same name gives the same id as disk and as interface, and two
    // builders agree.
    EXPECT_EQ(agent::metrics::OsiInformation::getDiskId(osId, "lo"),
              agent::metrics::OsiInformation::getNetworkInterfaceId(osId, "lo"));
}

TEST(OsiInformationBuilderTest, anInterfaceSpeedOf0IsLeftOutAndCoreCountsOf0AreSent) {
    testserver::TestServer server;
    server.start();
    agenttest::RecordingAgent agent(server.url());
    agent.options["loglevelcon"] = "none";
    ASSERT_TRUE(agent.initialize());
    {
        agent::metrics::OsiInformation builder(agent);
        // A default-constructed count is 0 for both fields, and both must still be present in the
        // message: core counts do not share the rule for speeds.
        builder.setCpuCores(util::osapi::CoreCountInfo());
        util::osapi::NetworkInterfaceMap interfaces;
        interfaces["slow"].speed = 0;
        interfaces["fast"].speed = 1000000000;
        builder.setNetworkInterfaces(interfaces);
        ASSERT_TRUE(builder.send().isSuccess());
    }
    ASSERT_FALSE(agenttest::awaitRecord(server, agenttest::ofType("OSI_INFO")).empty());
    agent.shutdown(false);
    server.stop();
    const topology::OsiInformation message =
        agenttest::decodedRecords<topology::OsiInformation>(server, "OSI_INFO").at(0);
    EXPECT_TRUE(message.has_cpucores());
    EXPECT_EQ(message.cpucores(), 0u);
    EXPECT_TRUE(message.has_logicalcpucores());
    ASSERT_EQ(message.networkinterface_size(), 2);
    // "fast" comes first although "slow" was inserted first, because the map is ordered by name.
    // Index 1 below is therefore the interface with speed 0.
    EXPECT_EQ(message.networkinterface(0).name().value(), "fast");
    EXPECT_EQ(message.networkinterface(0).speed(), 1000000000u);
    EXPECT_FALSE(message.networkinterface(1).has_speed());
}

}  // namespace
