// The sub-agent registry: the Identification of an inserted sub-agent as the
// official protobuf library reads it, and the heartbeats of a running agent
// at the test monitoring server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "AgentTestSupport.h"
#include "MetricsTestSupport.h"
#include "RecordingAgent.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/module/SubAgentRegistry.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ScratchDirectory.h"
#include "util/IllegalArgumentException.h"

namespace {

using agent::module::SubAgentInfo;
using agent::module::SubAgentRegistry;

// A record whose odd values each feed a check below: build 0, an OS architecture of 9, an empty
// host group and a false standalone flag. The bootstrap version, the OS instance id and the
// container id stay unset, so the test can tell an unset field from one with a zero or empty
// value.
SubAgentInfo fullInfo() {
    SubAgentInfo info;
    info.codePage = 1209;
    info.name = "sub";
    info.hostName = "host-a";
    info.pid = 4242;
    info.agentType = 11;
    // Listed with b first, while the test expects a at index 0 of the message.
    info.agentProperties = {{"b", "2"}, {"a", "1"}};
    info.version = SubAgentInfo::Version{1, 2, 3, 0, "20260101"};
    info.installerVersion = SubAgentInfo::Version{4, 5, 6, 7, ""};
    info.operatingSystem = "Linux";
    info.architecture = "x86_64";
    info.abiBits = 64;
    info.startupTime = 1700000000000;
    info.osType = 2;
    info.osArchitecture = 9;
    info.technologyVersion = std::string("20.1");
    info.processGroupId = 0x55;
    info.hostGroup = "";
    info.isStandalone = false;
    return info;
}

// Looks the sub-agent up with an allocator of its own and returns the message as an object of the
// official library, whose has_ methods show which fields were really sent. A null result is
// recorded as a failure and answered with an empty Identification, so the caller's checks fail one
// by one and the test does not crash on a null pointer.
protocols::messages::Identification find(SubAgentRegistry& registry, std::int32_t id) {
    agent::communication::MessageAllocator allocator(1 << 16);
    Protocols__Messages__Identification* message = registry.findSubAgent(id, allocator);
    EXPECT_NE(nullptr, message);
    if (message == nullptr) return protocols::messages::Identification();
    return agenttest::decodeAndFree<protocols::messages::Identification>(&message->base);
}

// Follows id 7 from unknown to inserted to removed, then uses id 8 for the values that are
// translated on the way into the message.
TEST(SubAgentRegistryTest, anInsertedSubAgentIsIdentifiedFromItsRecord) {
    SubAgentRegistry registry;
    agent::communication::MessageAllocator allocator(1 << 16);
    EXPECT_TRUE(registry.getSubAgentsSnapshot().empty());
    // An unknown id is answered with null, not with an exception.
    EXPECT_EQ(nullptr, registry.findSubAgent(7, allocator));

    registry.insertSubAgent(7, fullInfo());
    const protocols::messages::Identification identification = find(registry, 7);
    EXPECT_TRUE(identification.has_parentagentid());
    EXPECT_EQ("sub", identification.name().value());
    EXPECT_EQ(1209, identification.name().ccsid());
    EXPECT_EQ("host-a", identification.hostname().value());
    EXPECT_EQ(4242, identification.pid());
    EXPECT_EQ(11, identification.agenttype());
    // An ASSERT, because the next two checks index into the list and must not run when it is
    // shorter.
    ASSERT_EQ(2, identification.agentproperties_size());
    EXPECT_EQ("a", identification.agentproperties(0).key().value());
    EXPECT_EQ("2", identification.agentproperties(1).value().value());
    EXPECT_EQ(3u, identification.version().revision());
    EXPECT_FALSE(identification.version().has_build()) << "build 0 is not sent";
    EXPECT_EQ("20260101", identification.version().timestamp().value());
    EXPECT_FALSE(identification.has_bootstrapversion());
    EXPECT_EQ(7u, identification.installerversion().build());
    EXPECT_EQ(protocols::messages::ABI_64, identification.abibits());
    EXPECT_EQ(1700000000000, identification.startuptime());
    EXPECT_EQ(2, identification.ostype());
    // The field is present with value 0: a number that is no known architecture is replaced, not
    // left out.
    EXPECT_TRUE(identification.has_osarchitecture());
    EXPECT_EQ(0, identification.osarchitecture()) << "9 is no architecture";
    EXPECT_EQ("20.1", identification.technologyversion().value());
    EXPECT_EQ(0x55, identification.processgroupid());
    EXPECT_FALSE(identification.has_osiid());
    EXPECT_FALSE(identification.has_hostgroup()) << "an empty host group is not sent";
    // False is still sent, unlike the empty host group, so a reader can tell "not standalone" from
    // "not stated".
    EXPECT_TRUE(identification.has_isstandalone());
    EXPECT_FALSE(identification.has_containerid());

    // The rules for the agent type and the ABI field.
    const struct {
        // Type 11 passes unchanged while 16 and 21 become 0. Widths 32 and 64 have enum values of
        // their own, and 48 becomes ABI_UNKNOWN but is still sent.
        std::int32_t agentType;
        std::uint8_t abiBits;
        int expectedType;
        protocols::messages::ABI expectedAbi;
    } cases[] = {{16, 48, 0, protocols::messages::ABI_UNKNOWN},
                 {11, 32, 11, protocols::messages::ABI_32},
                 {21, 64, 0, protocols::messages::ABI_64}};
    for (const auto& row : cases) {
        SubAgentInfo info = fullInfo();
        info.agentType = row.agentType;
        info.abiBits = row.abiBits;
        info.hostGroup = "group";
        // Id 8 is inserted three times. Each lookup must show the latest record, and the snapshot
        // below holds the id once, so an insert under a known id replaces the old record.
        registry.insertSubAgent(8, info);
        const protocols::messages::Identification decoded = find(registry, 8);
        EXPECT_EQ(row.expectedType, decoded.agenttype()) << row.agentType;
        EXPECT_TRUE(decoded.has_abibits());
        EXPECT_EQ(row.expectedAbi, decoded.abibits()) << int(row.abiBits);
        EXPECT_EQ("group", decoded.hostgroup().value());
    }
    EXPECT_EQ((std::set<std::int32_t>{7, 8}), registry.getSubAgentsSnapshot());
    registry.removeSubAgent(7);
    EXPECT_EQ(nullptr, registry.findSubAgent(7, allocator));
}

// A lookup builds its message piece by piece from the allocator. When the budget runs out midway,
// the exception must leave no earlier piece behind, which the used byte count shows.
TEST(SubAgentRegistryTest, anOutOfBuffersAllocatorLeavesNothingAllocated) {
    SubAgentRegistry registry;
    registry.insertSubAgent(3, fullInfo());
    agent::communication::MessageAllocator roomy(1 << 16);
    // The baseline: freeing a complete message brings the count back to 0. Without it, a remainder
    // in the loop below could not be put down to the failed lookup.
    agent::communication::MessageAllocator::freeUnpacked(&registry.findSubAgent(3, roomy)->base);
    EXPECT_EQ(0u, roomy.getUsedBytes());
    std::uint64_t needed = 0;
    {
        agent::communication::MessageAllocator measuring(1 << 16);
        Protocols__Messages__Identification* message = registry.findSubAgent(3, measuring);
        // Read before the message is freed, since freeing drops the count to 0.
        needed = measuring.getUsedBytes();
        agent::communication::MessageAllocator::freeUnpacked(&message->base);
    }
    // The budgets make the lookup fail at different depths: early at 64 bytes, then about a
    // quarter and half of the way, and at 16 bytes short only near the end, when almost everything
    // is already allocated.
    for (std::uint64_t budget : {std::uint64_t{64}, needed / 4, needed / 2, needed - 16}) {
        agent::communication::MessageAllocator small(budget);
        EXPECT_ANY_THROW(registry.findSubAgent(3, small)) << budget;
        EXPECT_EQ(0u, small.getUsedBytes()) << budget;
    }
}

// Runs a test server for the agent under test. The destructor body stops it before the members are
// destroyed.
class SubAgentRegistryAgentTest : public ::testing::Test {
protected:
    SubAgentRegistryAgentTest() : storage_("kestrova-subagents") { server_.start(); }
    ~SubAgentRegistryAgentTest() override { server_.stop(); }

    testserver::TestServer server_;
    testsupport::ScratchDirectory storage_;
};

// The agent is never initialized here, so it has no dispatcher to offer. The shutdown that follows
// must cope with a registry whose initialization failed.
TEST_F(SubAgentRegistryAgentTest, withoutADispatcherInitializationIsRefused) {
    agenttest::RecordingAgent agent(server_.url());
    SubAgentRegistry registry;
    EXPECT_THROW(registry.initialize(agent), util::IllegalArgumentException);
    registry.shutdown(agent, false);
}

TEST_F(SubAgentRegistryAgentTest, eachRegisteredSubAgentGetsAHeartbeatOfItsOwn) {
    agenttest::RecordingAgent agent(server_.url());
    agent.options["storage"] = storage_.path();
    agent.options["loglevelcon"] = "none";
    // A period of 50 ms keeps the wait for several heartbeats short.
    agent.options["periodictaskintervalms"] = "50";
    ASSERT_TRUE(agent.initialize());
    // The agent's module list holds the registry, so the test searches that list and uses the
    // pointer only until the agent shuts down.
    SubAgentRegistry* registry = nullptr;
    for (agent::module::Module* module : agent.getModules()) {
        if (auto* found = dynamic_cast<SubAgentRegistry*>(module)) registry = found;
    }
    ASSERT_NE(nullptr, registry);
    // Counts the heartbeat records of one sender. The character after the number must not be a
    // digit, so that 77 does not also match 770.
    auto heartbeatsFrom = [this](const std::string& sender) {
        std::size_t count = 0;
        for (const std::string& record : server_.records()) {
            if (agenttest::field(record, "contentType") == "HEARTBEAT" &&
                std::regex_search(record, std::regex("\"senderId\":" + sender + "[^0-9]"))) {
                ++count;
            }
        }
        return count;
    };
    // Three heartbeats have to arrive first. Only then does a count of 0 for sender 77 show that
    // an id without a record sends nothing.
    ASSERT_FALSE(agenttest::awaitRecord(server_, [&](const std::string&) {
                     return agenttest::countOf(server_, "HEARTBEAT") >= 3;
                 }).empty());
    EXPECT_EQ(0u, heartbeatsFrom("77"));
    registry->insertSubAgent(77, fullInfo());
    registry->insertSubAgent(78, fullInfo());
    // Waits for 78 alone, the later of the two. The count for 77 is taken after the shutdown.
    ASSERT_FALSE(
        agenttest::awaitRecord(server_, [&](const std::string&) { return heartbeatsFrom("78") >= 2; }).empty());
    agent.shutdown(false);
    EXPECT_GE(heartbeatsFrom("77"), 2u);
}

}  // namespace
