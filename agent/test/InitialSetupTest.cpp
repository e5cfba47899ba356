/*
 * Drives a RecordingAgent through start and shutdown, mostly against a scripted TestServer, and
 * checks the requests sent, the set-up status and text, the log lines and the order of hooks. The
 * server has to be running before the agent is built, because its url or port goes into the
 * agent's constructor. initialize() then performs the exchange, and the server's records and the
 * agent's state are read afterwards. It returns true even when the set-up fails, so the outcome is
 * in setupStatus(): 0 for success, 1 for no answer, 2 for a certificate failure. The last test
 * skips the server and initialize() to look only at which process types register the configuration
 * request.
 */
#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "RecordingAgent.h"
#include "agent/ProcessType.h"
#include "agent/communication/DispatcherImpl.h"
#include "agent/configuration/ConfigFromServer.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/configuration.pb.h"
#include "protocols/messages/initialsetup.pb.h"
#include "testserver/TestServer.h"
#include "testserver/TlsConnection.h"
#include "testsupport/Eventually.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestCertificates.h"
#include "util/AgentLog.h"
#include "util/AssertionErrorException.h"

namespace {

using agenttest::RecordingAgent;
using testserver::TestServer;

using agenttest::content;
using agenttest::field;

class InitialSetupTest : public ::testing::Test {
protected:
    InitialSetupTest() : directory_("kestrova-initial-setup") {}

    // Sends everything at the finest level to agent.log and nothing to the console, so tests can
    // search the file for exact messages. The flush comes last, once the file and both levels are
    // set.
    std::unique_ptr<RecordingAgent> makeAgent(const std::string& url) {
        auto agent = std::make_unique<RecordingAgent>(url);
        util::AgentLog* log = agent->getLog();
        static_cast<void>(log->initFile(directory_.at("agent.log"), 1 << 20, false));
        log->setFileLevel(util::Log::LOG_FINEST);
        log->setConsoleLevel(util::Log::LOG_NONE);
        log->flushBuffered();
        return agent;
    }
    std::string logText(RecordingAgent& agent) { return testsupport::readFile(agent.getLog()->getCurrentFilePath()); }

    // As a fixture member it outlives the agents, which are locals of the test bodies and have
    // their log file in it.
    testsupport::ScratchDirectory directory_;
};

TEST_F(InitialSetupTest, clusterTimeFirstThenOneSetUpRequestWithItsThreeParts) {
    TestServer server;
    server.start();
    auto agent = makeAgent(server.url());
    ASSERT_TRUE(agent->initialize());
    EXPECT_EQ(agent->setupStatus(), 0) << agent->setupText();
    EXPECT_TRUE(agent->hasClusterTime());
    EXPECT_FALSE(agent->startedWithoutServer()) << "paths wait for the cluster time and a server id";
    const std::vector<std::string> records = server.records();
    // Must stop the test on failure, since the next lines index records 0 and 1. Only a minimum is
    // asked for because other kinds of request may already have followed.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(field(records[0], "contentType"), "CLUSTER_TIME");
    EXPECT_EQ(field(records[1], "contentType"), "INITIAL_SETUP");
    for (std::size_t i = 2; i < records.size(); ++i) {
        EXPECT_NE(field(records[i], "contentType"), "INITIAL_SETUP") << records[i];
    }

    protocols::messages::InitialSetupRequest request;
    // The parser rejects unknown fields by default, so this also fails if the recorded JSON does
    // not fit the request's schema.
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(records[1]), &request).ok()) << records[1];
    ASSERT_TRUE(request.has_identification());
    EXPECT_EQ(request.identification().agenttype(), protocols::global::AGENT_TYPE_NODEJS);
    EXPECT_EQ(request.identification().pid(), static_cast<int>(getpid()));
    // Presence is asserted first because a protobuf getter returns a default instance for an unset
    // part, and its revision of 0 would pass the next check.
    ASSERT_TRUE(request.has_clusterruntimeinforequest());
    EXPECT_EQ(request.clusterruntimeinforequest().revision(), 0);
    ASSERT_TRUE(request.has_configurationrequest());
    const protocols::messages::configuration::ConfigurationRequest& configuration = request.configurationrequest();
    EXPECT_EQ(configuration.contenttype(), protocols::dispatching::AGENT_CONFIG);
    // These values belong to default settings. With configurationPartFlags at 0x3b, as in the
    // configuration exchange test, topleveldomainversion is 0 and needjsagentmultibinaries is
    // true.
    EXPECT_EQ(configuration.topleveldomainversion(), -1);
    EXPECT_EQ(configuration.mobilerumconfigurationrevision(), -1);
    EXPECT_FALSE(configuration.needjsagentmultibinaries());

    const std::string log = logText(*agent);
    EXPECT_NE(log.find("Successfully sent initial cluster time request ("), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully sent initial setup request ("), std::string::npos);
    EXPECT_NE(log.find("Logging in cluster time from now on"), std::string::npos);
    // The stand-in server sends neither configuration nor cluster runtime info.
    EXPECT_NE(log.find("Did not receive configuration response"), std::string::npos);
    EXPECT_NE(log.find("Did not receive cluster runtimeinfo response"), std::string::npos);
    agent->shutdown(false);
    server.stop();
}

TEST_F(InitialSetupTest, withTheServerDownTheUrlCheckStatusIsReported) {
    // The test relies on nothing listening on this loopback port; a service there would change the
    // outcome.
    auto agent = makeAgent("http://127.0.0.1:9");
    ASSERT_TRUE(agent->initialize());
    EXPECT_EQ(agent->setupStatus(), 1);
    EXPECT_FALSE(agent->setupText().empty());
    EXPECT_FALSE(agent->hasClusterTime());
    EXPECT_TRUE(agent->startedWithoutServer()) << "paths start before the server's first answer";
    const std::string log = logText(*agent);
    EXPECT_NE(log.find("Unable to do initial setup because no server is reachable. Last error: " + agent->setupText()),
              std::string::npos)
        << log;
    // The success message of the first test contains this text too, so its absence shows that no
    // cluster time request was reported as sent.
    EXPECT_EQ(log.find("cluster time request"), std::string::npos);
    agent->shutdown(false);
}

TEST_F(InitialSetupTest, anAnswerWithoutTheResponseIsNoResponse) {
    TestServer server;
    server.start();
    // Actions are used up in request order: the default one lets the cluster time be answered
    // normally, the second empties the answer to the set-up request. That is why the agent below
    // has a cluster time and still ends with status 1.
    server.script().pushAction(testserver::Action());
    testserver::Action empty;
    empty.body = testserver::BodyKind::EMPTY;
    server.script().pushAction(empty);
    auto agent = makeAgent(server.url());
    ASSERT_TRUE(agent->initialize());
    EXPECT_TRUE(agent->hasClusterTime());
    EXPECT_EQ(agent->setupStatus(), 1);
    EXPECT_EQ(agent->setupText(), "No response");
    // A cluster time alone does not count as a served start; without a set-up response the agent
    // starts as if there were no server.
    EXPECT_TRUE(agent->startedWithoutServer());
    EXPECT_NE(logText(*agent).find("Got no response"), std::string::npos);
    agent->shutdown(false);
    server.stop();
}

TEST_F(InitialSetupTest, aCertificateFailureOfTheSetUpRequestIsStatusTwo) {
    testsupport::TestCertificates certificates;
    auto trusted =
        std::make_shared<testserver::TlsContext>(certificates.path("server.pem"), certificates.path("server.key"));
    auto rogue =
        std::make_shared<testserver::TlsContext>(certificates.path("rogue.pem"), certificates.path("rogue.key"));
    TestServer server;
    // The URL probe meets the trusted certificate, every later connection a rogue one.
    auto connections = std::make_shared<std::atomic<int>>(0);
    // The lambda copies the shared pointers, so the contexts and the counter live as long as the
    // factory does. It is installed before start() so that the very first connection is already
    // counted.
    server.setConnectionFactory([=](int fd) {
        // fetch_add returns the value before the increment: 0 for the first connection, which gets
        // the trusted context, then 1, 2 and so on, which get the rogue one.
        const bool first = connections->fetch_add(1) == 0;
        return std::unique_ptr<testserver::Connection>(new testserver::TlsConnection(first ? trusted : rogue, fd));
    });
    server.start();
    auto agent = std::make_unique<RecordingAgent>("https://127.0.0.1:" + std::to_string(server.port()));
    // Set before initialize() so that the probe can verify the trusted certificate; otherwise the
    // first connection would fail as well.
    agent->options["cainfo"] = certificates.path("ca.pem");
    ASSERT_TRUE(agent->initialize());
    EXPECT_EQ(agent->setupStatus(), 2) << agent->setupText();
    EXPECT_FALSE(agent->hasClusterTime());
    EXPECT_TRUE(agent->startedWithoutServer());
    agent->shutdown(false);
    server.stop();
}

TEST_F(InitialSetupTest, hooksRunInLifecycleOrder) {
    TestServer server;
    server.start();
    auto agent = makeAgent(server.url());
    agent->setUp();
    ASSERT_TRUE(agent->initialize());
    // No process is forked; the two handlers are called directly. They take no agent, so the
    // onForkPrepare and onForkParent entries show that they find the current one by themselves.
    agent::atforkPrepare();
    agent::atforkParent();
    agent->onConfigurationUpdated(0, 0);
    agent->shutdown(false);
    // The whole list is compared, so an extra, missing or moved hook fails the test. The second
    // onConfigurationUpdated comes from the explicit call above, and the module's own steps are
    // bracketed by agent hooks at both ends.
    EXPECT_EQ(agent->hooks(), (std::vector<std::string>{
                                  "setUp", "onConfigurationUpdated", "initialize", "onInitialSetupDone",
                                  "onCommunicationStarted", "initializeBeforeModules", "module initialize",
                                  "onModulesInitialized", "onForkPrepare", "onForkParent", "onConfigurationUpdated",
                                  "shutdown", "onShutdownStarted", "module shutdown", "onModulesShutDown"}));
    const std::vector<std::string> records = server.records();
    ASSERT_FALSE(records.empty());
    // The shutdown message has reached the server by the time shutdown() returns, and nothing is
    // sent after it.
    EXPECT_EQ(field(records.back(), "contentType"), "SHUTDOWN");
    EXPECT_NE(logText(*agent).find("Shutdown successful processType(DEFAULT)"), std::string::npos);
    server.stop();
}

TEST_F(InitialSetupTest, theConfigurationExchangeRunsInTheSetUpAndThenOnEveryPeriod) {
    TestServer server;
    server.start();
    protocols::messages::InitialSetupResponse setUpAnswer;
    setUpAnswer.mutable_clustertimeresponse()->set_clustertime(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    protocols::messages::configuration::ConfigurationResponse* initial = setUpAnswer.mutable_configurationresponse();
    // Revision 12 and disabled here, 13 and enabled in the periodic answer: each later check can
    // tell which of the two was applied.
    initial->mutable_runtimeconfiguration()->set_revision(12);
    initial->mutable_runtimeconfiguration()->set_json("{}");
    initial->set_enabled(false);
    server.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__INITIAL_SETUP, setUpAnswer.SerializeAsString());
    protocols::messages::configuration::ConfigurationResponse periodic;
    periodic.mutable_runtimeconfiguration()->set_revision(13);
    periodic.mutable_runtimeconfiguration()->set_json("{\"second\":true}");
    periodic.set_enabled(true);
    server.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_CONFIG, periodic.SerializeAsString());

    agent::AgentSettings settings;
    settings.configurationPartFlags = 0x3b;
    auto agent = std::make_unique<RecordingAgent>(server.url(), settings);
    // A 100 ms period keeps the wait for the first periodic exchange short.
    agent->options["periodictaskintervalms"] = "100";
    static_cast<void>(agent->getLog()->initFile(directory_.at("agent.log"), 1 << 20, false));
    agent->getLog()->setFileLevel(util::Log::LOG_FINEST);
    agent->getLog()->setConsoleLevel(util::Log::LOG_NONE);
    ASSERT_TRUE(agent->initialize());
    agent::configuration::ConfigFromServer* store = agent->getConfigFromServer();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->getRuntimeConfigurationRevision(), 12);
    EXPECT_FALSE(store->isEnabled());
    EXPECT_FALSE(agent->isActive());
    EXPECT_NE(logText(*agent).find("Agent configuration updated; agent is now inactive"), std::string::npos);

    std::vector<std::string> records = server.records();
    ASSERT_GE(records.size(), 2u);
    protocols::messages::InitialSetupRequest request;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(records[1]), &request).ok()) << records[1];
    const protocols::messages::configuration::ConfigurationRequest& first = request.configurationrequest();
    EXPECT_EQ(first.messageversion(), 2u);
    // Nothing has been received yet, so the request reports revision 0. The periodic request
    // further down reports 12, taken from the answer to this one.
    EXPECT_EQ(first.runtimeconfigurationrevision(), 0);
    EXPECT_EQ(first.topleveldomainversion(), 0);
    EXPECT_TRUE(first.needjsagentmultibinaries());

    auto updates = [&agent] {
        const std::vector<std::string> hooks = agent->hooks();
        return std::count(hooks.begin(), hooks.end(), "onConfigurationUpdated");
    };
    // The hook may already have run during the set-up, so the wait below looks for growth over
    // this count and not for a first call.
    const auto updatesBefore = updates();
    agent->setUpConfiguration(false);
    ASSERT_TRUE(testsupport::eventually([&] { return updates() > updatesBefore; }));
    // The timer thread applies every period's response: the store is read once it has stopped.
    agent->shutdown(false);
    EXPECT_EQ(store->getRuntimeConfigurationRevision(), 13);
    EXPECT_TRUE(store->isEnabled());
    records = server.records();
    // Finds the earliest periodic request. It was built before revision 13 arrived and so still
    // carries 12; later ones may carry 13.
    const auto periodicRequest = std::find_if(records.begin(), records.end(), [](const std::string& record) {
        return field(record, "contentType") == "AGENT_CONFIG";
    });
    ASSERT_NE(periodicRequest, records.end());
    protocols::messages::configuration::ConfigurationRequest sent;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(content(*periodicRequest), &sent).ok()) << *periodicRequest;
    EXPECT_EQ(sent.runtimeconfigurationrevision(), 12);
    protocols::messages::configuration::RuntimeConfiguration stored;
    // The applied configuration is also written to disk as a serialized message, so revision 13
    // has to be found in the file as well as in the store.
    EXPECT_TRUE(stored.ParseFromString(
        testsupport::readFile(agent->getProcessGroupConfigurationDir() + "/runtimeConfiguration_v2")));
    EXPECT_EQ(stored.revision(), 13);
    server.stop();
}

TEST(ConfigurationRequestRegistrationTest, onlyDefaultAndCompanionProcessesRegisterTheRequest) {
    for (const std::int32_t type : {agent::WORKER, agent::MASTER}) {
        RecordingAgent agent;
        agent.setProcessType(type);
        agent.setUp();
        // These agents were never initialized, so returning without an exception shows that
        // workers and masters leave before a dispatcher is needed.
        EXPECT_NO_THROW(agent.setUpConfiguration(false)) << type;
        // Workers and companions leave their log to the process on purpose; the test takes it back.
        agent.setProcessType(agent::DEFAULT);
    }
    for (const std::int32_t type : {agent::DEFAULT, agent::COMPANION}) {
        RecordingAgent agent;
        agent.setProcessType(type);
        agent.setUp();
        // Without a dispatcher the registration is refused: these processes would register.
        EXPECT_THROW(agent.setUpConfiguration(false), util::AssertionErrorException) << type;
        agent.setProcessType(agent::DEFAULT);
    }
}

}  // namespace
