// What the path agent answers and sends besides sub-paths, as the test
// monitoring server decodes it: deployed sensors, process-group technologies,
// tags, and the configuration requests and updates.
#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PathAgentTestSupport.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/configuration/ConfigFromServer.h"
#include "correlation/Correlation.h"
#include "customprops.pb-c.h"
#include "customprops.pb.h"
#include "instrumentation/core/DefaultMethodDesciptor.h"
#include "instrumentation/core/DeployedSensors.h"
#include "protocols/messages/configuration.pb.h"
#include "protocols/messages/deployedsensors.pb.h"
#include "util/Environment.h"

namespace {

using pathagenttest::awaitRecord;
using pathagenttest::content;
using pathagenttest::field;
using pathagenttest::TestPathAgent;

class PathAgentServerMessagesTest : public ::testing::Test {
protected:
    // The server id is scripted before the server starts, so it is in place for the first request
    // of any agent.
    PathAgentServerMessagesTest() {
        pathagenttest::scriptServerId(server_);
        server_.start();
    }
    // The agents are locals of the test bodies and are gone before the fixture is destroyed, so
    // the server outlives them.
    ~PathAgentServerMessagesTest() override { server_.stop(); }

    // Decodes the custom-property messages recorded so far, in the order of the records. A record
    // that cannot be parsed fails the test but does not end the loop, since a function returning a
    // value cannot use ASSERT.
    std::vector<customprops::CustomProperties> customProperties() {
        std::vector<customprops::CustomProperties> messages;
        for (const std::string& record : server_.records()) {
            if (field(record, "contentType") != "CUSTOM_PROPERTIES") continue;
            customprops::CustomProperties message;
            EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(content(record), &message).ok()) << record;
            messages.push_back(message);
        }
        return messages;
    }

    testserver::TestServer server_;
};

// A standalone agent, on the C library the test names.
class PlatformAgent : public TestPathAgent {
public:
    // The base constructor runs before these members are set, and virtual calls made from it do
    // not reach the overrides below. The chosen platform therefore takes effect only for calls
    // after construction.
    PlatformAgent(const std::string& url, bool standalone, std::int32_t libcVendor)
        : TestPathAgent(url), standalone_(standalone), libcVendor_(libcVendor) {}
    bool isStandalone() const override { return standalone_; }

protected:
    std::int32_t getLibcVendor() override { return libcVendor_; }

private:
    bool standalone_;
    std::int32_t libcVendor_;
};

TEST_F(PathAgentServerMessagesTest, theDeployedSensorsRequestIsAnsweredInBothForms) {
    TestPathAgent agent(server_.url());
    ASSERT_TRUE(agent.initialize());
    // Method id 9 links the two registrations: the registry supplies the name "handle", the
    // deployed sensors supply "web", and the answer has to join them.
    agent.getMethodRegistry().addMethod(boost::shared_ptr<instrumentation::core::MethodDescriptor>(
        new instrumentation::core::DefaultMethodDesciptor("handle", 1209, 9)));
    agent.getDeployedSensors().registerInstrumentedMethod(9, {"web"});
    // The engine names methods from the same registry.
    EXPECT_EQ("0x0000000000000009,handle.handle", agent.getCorrelation().describeMethod(9));

    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached);
        // Both rounds use the same agent and server, so without clearing, the second round could
        // pick up the answer to the first.
        server_.clearRecords();
        protocols::messages::deployedsensors::DeployedSensorsRequest request;
        // This field decides the form of the answer: with it set, strings are sent once in a cache
        // and referred to by index; without it, they are written out in each entry.
        request.set_canhandlestringcache(cached);
        server_.script().addServerRequest(PROTOCOLS__DISPATCHING__CONTENT__TYPE__DEPLOYED_SENSORS,
                                          request.SerializeAsString(), agent.getAgentId());
        const std::string answer = awaitRecord(server_, [](const std::string& record) {
            return field(record, "contentType") == "DEPLOYED_SENSORS" && field(record, "mepType") == "RESPONSE";
        });
        // An empty string means that no matching record arrived in time, so the agent's log is
        // printed to help find out why.
        ASSERT_FALSE(answer.empty()) << agent.logText();
        protocols::messages::deployedsensors::DeployedSensorsResponse response;
        ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(answer), &response).ok()) << answer;
        if (cached) {
            ASSERT_EQ(response.instrumentedmethodusingcache_size(), 1) << answer;
            const auto& method = response.instrumentedmethodusingcache(0);
            ASSERT_EQ(method.sensor_size(), 1);
            // The sensor field holds a position in the response's string cache, not the text, so
            // the name has to be looked up there.
            EXPECT_EQ(response.stringcache().string(method.sensor(0)).value(), "web");
            EXPECT_EQ(response.stringcache().string(method.methodmetadata().methodname()).value(), "handle");
        } else {
            ASSERT_EQ(response.instrumentedmethod_size(), 1) << answer;
            EXPECT_EQ(response.instrumentedmethod(0).methodmetadata().methodname().value(), "handle");
            EXPECT_EQ(response.instrumentedmethod(0).sensor(0).value(), "web");
            // The plain form must leave the cache out, not send an empty one.
            EXPECT_FALSE(response.has_stringcache());
        }
    }
    agent.shutdown(false);
}

TEST_F(PathAgentServerMessagesTest, eachNewTechnologyIsSentAtOnceAndTheMuslRecordOnlyStandalone) {
    struct Case {
        const char* name;
        bool standalone;
        std::int32_t libcVendor;
        bool musl;
    };
    const Case cases[] = {
        {"standalone on musl", true, 3, true},
        {"standalone on glibc", true, 2, false},
        {"not standalone on musl", false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearRecords();
        PlatformAgent agent(server_.url(), c.standalone, c.libcVendor);
        // Before the initialisation there is no dispatcher: stored, not sent.
        agent.addProcessGroupTechnology(27, "node", "20.1");
        ASSERT_TRUE(agent.initialize());
        // Version 20.1 is already stored from before the initialisation, so it is not new and is
        // not sent now either. The first 20.0 is new and goes out; its repeat does not.
        agent.addProcessGroupTechnology(27, "node", "20.1");
        agent.addProcessGroupTechnology(27, "node", "20.0");
        agent.addProcessGroupTechnology(27, "node", "20.0");
        // The records are read after the shutdown, when this agent can no longer add to them.
        agent.shutdown(false);

        std::vector<std::string> sent;
        for (const customprops::CustomProperties& message : customProperties()) {
            // Other custom-property messages may be among the records and are skipped. The size
            // checks come first because the later conditions index into the lists.
            if (message.customentityproperties_size() != 1 ||
                message.customentityproperties(0).properties_size() == 0 ||
                message.customentityproperties(0).properties(0).meattribute() != me::PROCESS_GROUP_TECHS) {
                continue;
            }
            const auto& entity = message.customentityproperties(0);
            EXPECT_EQ(entity.meid().metype(), me::PROCESS_GROUP_INSTANCE);
            EXPECT_EQ(entity.meid().longid(), agent.getProcessGroupInstanceId());
            EXPECT_EQ(entity.properties_size(), 1);
            const auto& technology = entity.properties(0).technologyvalue();
            EXPECT_EQ(technology.edition().ccsid(), 1209);
            EXPECT_EQ(technology.version().ccsid(), 1209);
            // Joined as number, edition and version, for example "27:node:20.0". The musl entry
            // has neither edition nor version and so becomes "65::".
            sent.push_back(std::to_string(technology.knowntech()) + ":" + technology.edition().value() + ":" +
                           technology.version().value());
        }
        std::vector<std::string> expected;
        // The musl entry is expected first, ahead of the 20.0 that is added once the
        // initialisation is done.
        if (c.musl) expected.push_back("65::");
        expected.push_back("27:node:20.0");
        EXPECT_EQ(sent, expected);
        // The store also counts what was never sent: 20.1 and 20.0 make two entries, and the musl
        // entry makes three.
        EXPECT_EQ(agent.getProcessGroupTechnologies().size(), c.musl ? 3u : 2u);
    }
}

TEST_F(PathAgentServerMessagesTest, thePeriodicTechnologyMessageCarriesAllEntriesOrNothing) {
    // This agent is never initialised: the message is built straight from the stored entries and
    // needs no dispatcher.
    PlatformAgent agent(server_.url(), false, 2);
    agent::communication::MessageAllocator allocator(1 << 20);
    // With nothing stored there is no message at all, so a caller has to be ready for null.
    EXPECT_EQ(agent.createProcessGroupTechnologiesMessage(allocator), nullptr);
    agent.addProcessGroupTechnology(27, "node", "20.1");
    agent.addProcessGroupTechnology(27, "node", "20.0");
    Customprops__CustomProperties* message = agent.createProcessGroupTechnologiesMessage(allocator);
    ASSERT_NE(message, nullptr);
    // Both versions are properties of one entity, not two entities with one property each.
    ASSERT_EQ(message->n_customentityproperties, 1u);
    EXPECT_EQ(message->customentityproperties[0]->n_properties, 2u);
    // The message belongs to the caller and is freed while the allocator it came from still
    // exists.
    agent::communication::MessageAllocator::freeUnpacked(&message->base);
}

TEST_F(PathAgentServerMessagesTest, tagsGoPeriodicallyUnlessStandalone) {
    // Read once, when the agent is constructed.
    ASSERT_EQ(util::environment::setenv("QV_TAGS", "team=web", 1), 0);
    PlatformAgent notStandalone(server_.url(), false, 2);
    PlatformAgent standalone(server_.url(), true, 2);
    // Both agents were constructed while the variable was set. Removing it before they initialise
    // shows that the value from construction is the one sent, and keeps it from later tests in
    // this process.
    ASSERT_EQ(util::environment::unsetenv("QV_TAGS"), 0);
    for (PlatformAgent* agent : {&standalone, &notStandalone}) {
        server_.clearRecords();
        agent->options["loglevel"] = "debug";
        static_cast<void>(agent->getFlagRegistry().getBoolFlag("debugTimerNative", false)->exchange(true));
        ASSERT_TRUE(agent->initialize());
        const bool expected = agent == &notStandalone;
        // The task runs at the first tick (200 ms here).
        const std::string record = awaitRecord(
            server_, [](const std::string& r) { return field(r, "contentType") == "CUSTOM_PROPERTIES"; },
            std::chrono::milliseconds(expected ? 20000 : 1500));
        // For the standalone agent an empty record is the expected result. Absence can only be
        // shown by waiting, and 1500 ms cover about seven ticks of 200 ms; the other agent's 20
        // seconds are an upper limit for slow machines.
        EXPECT_EQ(!record.empty(), expected) << record;
        if (expected) {
            customprops::CustomProperties message;
            ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(record), &message).ok()) << record;
            ASSERT_EQ(message.customentityproperties_size(), 2);
            EXPECT_EQ(message.customentityproperties(0).meid().metype(), me::PROCESS_GROUP);
            // "team=web" is split at the equals sign into the key "team" and the value "web",
            // carried by the second entity.
            EXPECT_EQ(message.customentityproperties(1).properties(0).autotagkey().key().value(), "team");
            EXPECT_EQ(message.customentityproperties(1).properties(0).value().value(), "web");
        }
        agent->shutdown(false);
        const std::string log = agent->logText();
        EXPECT_NE(log.find(": scheduling task sendProcessGroupTechDatasTask"), std::string::npos);
        // The log backs up the missing record: the standalone agent never schedules the tag task,
        // while the technology task is scheduled for both agents.
        EXPECT_EQ(log.find(": scheduling task sendCustomPropertiesMsgTags") != std::string::npos, expected);
    }
}

TEST_F(PathAgentServerMessagesTest, configurationRequestsCarryNoCustomRulesetAndUpdatesReachTheSensors) {
    protocols::messages::configuration::ConfigurationResponse response;
    response.mutable_runtimeconfiguration()->set_revision(5);
    response.mutable_runtimeconfiguration()->set_json(
        R"({"knowledgeSensorConfigurations": {"entries": [{"sensorKey": "web", "capture": true}]}})");
    // A revision sum of 42 is offered so that the requests checked below could show it if the
    // agent took it over; they must keep sending -1.
    response.mutable_customruleset()->set_sensorrevisionsum(42);
    server_.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_CONFIG, response.SerializeAsString());
    TestPathAgent agent(server_.url());
    ASSERT_TRUE(agent.initialize());
    agent.setUpConfiguration(false);
    // The update arrives on another thread, so the test polls, for at most 400 times 50 ms, or 20
    // seconds, and stops as soon as a sensor appears.
    for (int wait = 0; wait < 400 && agent.getSensorConfiguration().getSensors().empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(agent.getSensorConfiguration().getSensors(), (std::set<std::string>{"web"}));
    agent.shutdown(false);

    int requests = 0;
    for (const std::string& record : server_.records()) {
        if (field(record, "contentType") != "AGENT_CONFIG" || field(record, "mepType") == "RESPONSE") continue;
        protocols::messages::configuration::ConfigurationRequest request;
        ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(record), &request).ok()) << record;
        // Presence is checked apart from the value, because the field has to be sent explicitly.
        ASSERT_TRUE(request.has_customsensorrevisionsum());
        EXPECT_EQ(request.customsensorrevisionsum(), -1);
        ++requests;
    }
    // Without a recorded request the loop above would check nothing and the test would still pass.
    EXPECT_GT(requests, 0);
}

TEST_F(PathAgentServerMessagesTest, onlyAChangedRuntimeConfigurationReachesSensorsAndEngine) {
    TestPathAgent agent(server_.url());
    ASSERT_TRUE(agent.initialize());
    agent::configuration::ConfigFromServer* store = agent.getConfigFromServer();
    ASSERT_NE(store, nullptr);
    // The JSON is written straight into the store, which by itself tells nobody; the sensors see
    // it only through onConfigurationUpdated below.
    store->getRuntimeConfiguration()->json =
        R"({"knowledgeSensorConfigurations": {"entries": [{"sensorKey": "web", "capture": true}]}})";
    // The limit is changed after the initialisation, so the engine still works with 10000 until a
    // runtime configuration update makes it read the flag again.
    static_cast<void>(agent.getFlagRegistry().getIntFlag("correlation.maxNodesPerPath", 10000)->exchange(77));
    using Store = agent::configuration::ConfigFromServer;
    for (std::uint32_t changed :
         {Store::AGENT_ENABLED | Store::UEM_CONFIGURATION | Store::CUSTOM_RULESET, Store::RUNTIME_CONFIGURATION}) {
        SCOPED_TRACE(changed);
        // The round without the runtime bit has to come first: it must leave no sensors and the
        // limit at 10000. The second round then applies both, giving one sensor and 77, and this
        // would hide a wrong reaction to the other bits if the order were reversed.
        agent.onConfigurationUpdated(changed, Store::FROM_PERIODIC_REQUEST);
        const bool expected = changed == Store::RUNTIME_CONFIGURATION;
        EXPECT_EQ(agent.getSensorConfiguration().getSensors().size(), expected ? 1u : 0u);
        EXPECT_EQ(agent.requireCorrelation().getSettings().maxNodesPerPath, expected ? 77 : 10000);
    }
    agent.shutdown(false);
}

}  // namespace
