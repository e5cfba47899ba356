// Cluster runtime info: the record read from the server's answer and from the
// cache file, the file itself as the official protobuf library reads it, the
// process-local and shared containers, the agent's update rules and, end to
// end, collector priorities driving URL switching across test servers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RecordingAgent.h"
#include "agent/ClusterRuntimeInfo.h"
#include "agent/DefaultClusterRuntimeInfoContainer.h"
#include "agent/IClusterRuntimeInfoContainer.h"
#include "agent/communication/Dispatcher.h"
#include "agent/impl/AgentImpl.h"
#include "agent/impl/ClusterInfo.h"
#include "agent/multiprocess/SharedClusterRuntimeInfoContainer.h"
#include "protocols/messages/shared.pb-c.h"
#include "protocols/messages/shared.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

using agenttest::RecordingAgent;
using protocols::messages::shared::ClusterRuntimeInfoResponse;
using protocols::messages::shared::EntityInfo;
using testserver::TestServer;

// Appends one collector entity; the order of calls is the order in the message. Without dumps the
// optional flag is left unset instead of being written as false, and an empty urls gives an entity
// with no uri at all.
void addCollector(ClusterRuntimeInfoResponse& response, int id, int priority, const std::vector<std::string>& urls,
                  bool dumps = false) {
    EntityInfo* entity = response.add_entityinfo();
    entity->set_entity(protocols::dispatching::COLLECTOR);
    entity->set_id(id);
    entity->set_priority(priority);
    for (const std::string& url : urls) entity->add_uri()->set_value(url);
    if (dumps) entity->set_dumpsupported(true);
}

void addServer(ClusterRuntimeInfoResponse& response, int id) {
    EntityInfo* entity = response.add_entityinfo();
    entity->set_entity(protocols::dispatching::SERVER);
    entity->set_id(id);
}

// The bytes serve both as the scripted server answer and as the reference that cache files are
// compared with.
std::string packed(const ClusterRuntimeInfoResponse& response) {
    std::string bytes;
    EXPECT_TRUE(response.SerializeToString(&bytes));
    return bytes;
}

// The record the agent builds from the answer, through protobuf-c.
agent::ClusterRuntimeInfo recordOf(const ClusterRuntimeInfoResponse& response) {
    // The official library encodes and protobuf-c decodes, so each record built here also depends
    // on the two generated schemas agreeing.
    const std::string bytes = packed(response);
    Protocols__Messages__Shared__ClusterRuntimeInfoResponse* unpacked =
        protocols__messages__shared__cluster_runtime_info_response__unpack(
            nullptr, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    EXPECT_NE(unpacked, nullptr);
    agent::ClusterRuntimeInfo record(*unpacked);
    // The record is returned after the message is freed, so nothing in it may point into the
    // message. The null allocator selects the protobuf-c default and has to match the one given to
    // unpack.
    protocols__messages__shared__cluster_runtime_info_response__free_unpacked(unpacked, nullptr);
    return record;
}

// Polls for about 20 seconds, 2000 rounds of 10 ms, and checks once more after the last sleep so
// that a condition met during it still counts.
bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST(ClusterRuntimeInfoRecordTest, collectorsGroupByPriorityServersKeepTheirOrderAndUrlsEndAtNul) {
    ClusterRuntimeInfoResponse response;
    response.set_revision(7);
    addCollector(response, 1, 2, {"https://b1", "https://b2"}, true);
    addServer(response, 12);
    addCollector(response, 2, 2, {std::string("https://c\0tail", 14)});
    addCollector(response, 3, 1, {}, true);  // no URLs: its priority appears, the collector does not
    addServer(response, 3);
    // An entity that is neither collector nor server: its id 99 must turn up in none of the lists
    // checked below.
    EntityInfo* other = response.add_entityinfo();
    other->set_entity(protocols::dispatching::AGENT);
    other->set_id(99);
    addCollector(response, 4, 5, {"https://d"}, true);
    addCollector(response, 4, 6, {"https://e"}, true);  // the later collector of the same id wins

    agent::ClusterRuntimeInfo record = recordOf(response);
    EXPECT_EQ(record.getRevision(), 7u);
    EXPECT_FALSE(record.hasClusterId());
    EXPECT_EQ(record.getServerIds(), (std::vector<std::int32_t>{12, 3}));
    // Maps a priority to its collectors, each a list of URLs. Priority 2 therefore holds two
    // collectors in message order, the first with two URLs, and priority 1 stays as an empty
    // entry.
    const agent::ClusterRuntimeInfo::CollectorMap expected = {
        {1, {}}, {2, {{"https://b1", "https://b2"}, {"https://c"}}}, {5, {{"https://d"}}}, {6, {{"https://e"}}}};
    EXPECT_EQ(record.getCollectors(), expected);
    // Keyed by collector id, not by priority. Id 4 appears once, with the URL of its later entity,
    // although the priority map keeps both of its entries; id 3 is left out despite its flag
    // because it has no URLs.
    const agent::ClusterRuntimeInfo::DumpCollectorMap dumps = {{1, {"https://b1", "https://b2"}}, {4, {"https://e"}}};
    EXPECT_EQ(record.getDumpSupportingCollectors(), dumps);

    // The id is optional in the message, and presence is tracked apart from the value: -2 has to
    // be reported as a present id.
    response.set_clusterid(-2);
    agent::ClusterRuntimeInfo withId = recordOf(response);
    ASSERT_TRUE(withId.hasClusterId());
    EXPECT_EQ(withId.getClusterId(), -2);
    agent::ClusterRuntimeInfo moved(std::move(withId));
    // The moved-from record is read on purpose: a move has to reset it to revision 0, no servers
    // and no cluster id, not merely leave it in some valid state.
    EXPECT_EQ(withId.getRevision(), 0u);
    EXPECT_TRUE(withId.getServerIds().empty());
    EXPECT_FALSE(withId.hasClusterId());
    EXPECT_EQ(moved.getRevision(), 7u);
}

TEST(ClusterRuntimeInfoRecordTest, theCacheFileIsTheResponseEncodingAndReadsBack) {
    testsupport::ScratchDirectory directory("kestrova-cluster-runtime-info");
    ClusterRuntimeInfoResponse response;
    response.set_revision(3);
    response.set_clusterid(0x2a);
    addServer(response, 9);
    addCollector(response, 1, 1, {"https://a"}, true);
    const std::string bytes = packed(response);
    auto* unpacked = protocols__messages__shared__cluster_runtime_info_response__unpack(
        nullptr, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    ASSERT_NE(unpacked, nullptr);
    // Storing takes the protobuf-c message itself, not a record built from it, so the file can be
    // compared with the original answer byte for byte.
    agent::ClusterRuntimeInfo::storeToFile(directory.path(), *unpacked);
    protocols__messages__shared__cluster_runtime_info_response__free_unpacked(unpacked, nullptr);

    const std::string path = agent::ClusterRuntimeInfo::getFilePath(directory.path());
    EXPECT_EQ(path, directory.path() + "/clusterRuntimeInfo");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that stat reports along with the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // the user's alone
    ClusterRuntimeInfoResponse decoded;
    ASSERT_TRUE(decoded.ParseFromString(testsupport::readFile(path)));
    EXPECT_EQ(decoded.SerializeAsString(), bytes);

    agent::ClusterRuntimeInfo loaded = agent::ClusterRuntimeInfo::loadFromFile(directory.path());
    EXPECT_EQ(loaded.getRevision(), 3u);
    EXPECT_EQ(loaded.getClusterId(), 0x2a);
    EXPECT_EQ(loaded.getServerIds(), std::vector<std::int32_t>{9});

    // Overwrites the good cache file under the same name, so the load finds a file but cannot
    // decode it. That has to end in an exception with this exact text, not in an empty record.
    directory.write("clusterRuntimeInfo", "\xff\xff garbage");
    try {
        static_cast<void>(agent::ClusterRuntimeInfo::loadFromFile(directory.path()));
        ADD_FAILURE() << "a broken cache file was read";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Failed to parse cluster runtime info from file.");
    }
    // With no file to read the load throws as well; only the base exception type is fixed here.
    EXPECT_THROW(agent::ClusterRuntimeInfo::loadFromFile(directory.at("missing")), std::exception);
}

TEST(ClusterRuntimeInfoContainerTest, bothContainersPickAlikeAndTheSharedOneKeepsSixteenIds) {
    agent::DefaultClusterRuntimeInfoContainer local;
    agent::multiprocess::SharedClusterRuntimeInfoContainer shared;
    for (agent::IClusterRuntimeInfoContainer* container :
         std::vector<agent::IClusterRuntimeInfoContainer*>{&local, &shared}) {
        // Before the first update both containers report cluster id 666, and the server picks
        // answer 0, which stands for no server.
        EXPECT_EQ(container->getClusterId(), 666);
        EXPECT_EQ(container->findNearestServerId(5), 0);
        EXPECT_EQ(container->getRandomServerId(), 0);
        container->update({3, 9, 12}, 0x2a);
        EXPECT_EQ(container->getClusterId(), 0x2a);
        // Pairs a call with its expected id, so that one table runs unchanged against both
        // containers through their common interface.
        struct Pick {
            std::function<std::int32_t(agent::IClusterRuntimeInfoContainer&)> pick;
            std::int32_t expected;
        };
        // With servers {3, 9, 12} the expected index codes fit position (-code - 1) modulo the
        // count: -2 gives 1 and so 9, -3 gives 2 and so 12, -4 gives 3 modulo 3 = 0 and so 3.
        // Codes 0 and -1 give no server. A non-zero first argument to the fallback pick is
        // returned even if it is not in the list, as 42 shows; a second argument of 10 leads to
        // 12, although 9 is numerically closer.
        const std::vector<Pick> picks = {
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.getServerIdByIndexCode(-1); }, 0},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.getServerIdByIndexCode(0); }, 0},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.getServerIdByIndexCode(-2); }, 9},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.getServerIdByIndexCode(-4); }, 3},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.findNearestServerId(7); }, 9},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.findNearestServerId(13); }, 12},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.findNearestServerId(9); }, 9},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.selectServerId(-3); }, 12},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.selectServerIdWithFallbacks(42, 7, 0, 0); }, 42},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.selectServerIdWithFallbacks(0, 10, 0, 0); }, 12},
            {[](agent::IClusterRuntimeInfoContainer& c) { return c.containsServerId(12) ? 1 : 0; }, 1},
        };
        for (std::size_t i = 0; i < picks.size(); ++i) EXPECT_EQ(picks[i].pick(*container), picks[i].expected) << i;
        // The draw is random, so only membership in the list is checked, not how evenly the ids
        // come up.
        for (int i = 0; i < 20; ++i) {
            const std::int32_t id = container->getRandomServerId();
            EXPECT_TRUE(id == 3 || id == 9 || id == 12) << id;
        }
        // An update replaces the list instead of adding to it. With one server left, code -3 gives
        // position 2 modulo 1 = 0 and so 7.
        container->update({7}, 0x2a);
        EXPECT_EQ(container->getServerIdByIndexCode(-3), 7);
    }

    // Twenty ids, 10 to 200, are four more than the shared container holds. It keeps the first
    // sixteen, 10 to 160, and drops the rest without failing, while the local one keeps them all.
    std::vector<std::int32_t> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back(i * 10);
    local.update(twenty, 1);
    shared.update(twenty, 1);
    std::vector<std::int32_t> ids;
    local.getServerIds(ids);
    EXPECT_EQ(ids, twenty);
    shared.getServerIds(ids);
    EXPECT_EQ(ids, std::vector<std::int32_t>(twenty.begin(), twenty.begin() + 16));
    // The same vector still holds sixteen ids from the call before, so this also shows that
    // getServerIds replaces the contents of its argument.
    shared.update({}, 1);
    shared.getServerIds(ids);
    EXPECT_TRUE(ids.empty());
}

// Gives each test one scratch storage folder. As a fixture member it outlives the agents, which
// are locals of the test bodies, and two agents made in the same test share it, which is what lets
// a restarted one find the cache.
class ClusterRuntimeInfoAgentTest : public ::testing::Test {
protected:
    ClusterRuntimeInfoAgentTest() : storage_("kestrova-cluster-runtime-info") {}

    std::unique_ptr<RecordingAgent> makeAgent(const std::string& url = "http://127.0.0.1:9") {
        auto agent = std::make_unique<RecordingAgent>(url);
        agent->options["agentname"] = "N";
        agent->options["storage"] = storage_.path();
        // The tests search the log file for the update and loading messages, so the level has to
        // let these through.
        agent->options["loglevel"] = "info";
        agent->options["loglevelcon"] = "none";
        agent->options["periodictaskintervalms"] = "50";
        return agent;
    }
    static std::string logText(RecordingAgent& agent) {
        return testsupport::readFile(agent.getLog()->getCurrentFilePath());
    }

    testsupport::ScratchDirectory storage_;
};

TEST_F(ClusterRuntimeInfoAgentTest, theFirstClusterIdReplacesTheUnknownQuietlyALaterOneWarnsAnAbsentOneKeepsIt) {
    auto agent = makeAgent();
    agent->setUp();
    agent::impl::ClusterInfo& clusterInfo = agent->getImplForTest().getClusterInfo();
    int notified = 0;
    std::int32_t notifiedCluster = 0;
    // The address of the counter is the key under which the listener is registered and later
    // removed. The lambda refers to locals declared after the agent, which are destroyed before
    // it, so it has to be removed before the test ends.
    ASSERT_TRUE(clusterInfo.getClusterRuntimeInfoListeners().insert(
        &notified, [&](const std::vector<std::int32_t>&, std::int32_t clusterId) {
            ++notified;
            notifiedCluster = clusterId;
        }));

    ClusterRuntimeInfoResponse response;
    response.set_revision(1);
    response.set_clusterid(0x11);
    addServer(response, 4);
    clusterInfo.updateClusterRuntimeInfo(recordOf(response));
    EXPECT_EQ(agent->getClusterID(), 0x11);
    response.set_revision(2);
    // Only the id is cleared; the server added above stays in the reused message. The agent keeps
    // 0x11, yet the listener is still called, which is why three notifications are expected below.
    response.clear_clusterid();
    clusterInfo.updateClusterRuntimeInfo(recordOf(response));
    EXPECT_EQ(agent->getClusterID(), 0x11);
    response.set_revision(3);
    response.set_clusterid(0x22);
    addCollector(response, 8, 1, {"https://x"}, true);
    clusterInfo.updateClusterRuntimeInfo(recordOf(response));
    EXPECT_EQ(agent->getClusterID(), 0x22);
    EXPECT_EQ(agent->getAnyServerID(), 4);
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(notifiedCluster, 0x22);
    EXPECT_EQ(agent->getDumpSupportingCollectors().size(), 1u);

    const std::string log = logText(*agent);
    // Only the change between two real ids warns.
    const std::size_t warning = log.find("Changing cluster ID from ");
    ASSERT_NE(warning, std::string::npos) << log;
    // Ids are logged as 0x and eight hex digits. The first id, 0x11, replaced the unknown one
    // without such a line, so the search from just past this match must find nothing more.
    const std::string expectedWarning = "Changing cluster ID from 0x00000011 to 0x00000022";
    EXPECT_EQ(log.compare(warning, expectedWarning.size(), expectedWarning), 0) << log;
    EXPECT_EQ(log.find("Changing cluster ID from ", warning + 1), std::string::npos) << log;
    // Fixes the whole text: collectors as (priority, list of URL lists), dump supporting
    // collectors as (id, URLs).
    EXPECT_NE(log.find("Cluster runtime info updated to revision 3 (servers=[4]; collectors={(1, [[https://x]])}; "
                       "dump supporting collectors={(8, [https://x])}; clusterId=0x00000022)"),
              std::string::npos)
        << log;
    clusterInfo.getClusterRuntimeInfoListeners().remove(&notified);
}

TEST_F(ClusterRuntimeInfoAgentTest, collectorPrioritiesDriveUrlSwitchingAcrossServersAndTheAnswerIsCached) {
    TestServer first;
    TestServer second;
    TestServer third;
    for (TestServer* server : {&first, &second, &third}) server->start();
    auto agent = makeAgent(first.url());
    ASSERT_TRUE(agent->initialize());
    const std::optional<std::string> current = agent->getDispatcher()->getCurrentUrl();
    ASSERT_TRUE(current.has_value());
    // What the dispatcher's URL has beyond the server's base URL. The collector URLs below are
    // given the same ending, so that they match the form in which getCurrentUrl reports them.
    const std::string suffix = current->substr(first.url().size());

    // The third server has the lower priority: the second is tried first.
    ClusterRuntimeInfoResponse response;
    response.set_revision(5);
    response.set_clusterid(0x2a);
    addServer(response, 11);
    addServer(response, 12);
    // Added before the collector of priority 1, so that following message order instead of
    // priority would lead to the wrong server.
    addCollector(response, 2, 2, {third.url() + suffix});
    addCollector(response, 1, 1, {second.url() + suffix}, true);
    int notified = 0;
    // Registered before any server has the answer scripted, so that the one expected notification
    // cannot be missed.
    ASSERT_TRUE(agent->getImplForTest().getClusterInfo().getClusterRuntimeInfoListeners().insert(
        &notified, [&](const std::vector<std::int32_t>&, std::int32_t) { ++notified; }));
    // All three servers give the same answer, so switching between them brings no new revision and
    // leaves the collector list as it is.
    for (TestServer* server : {&first, &second, &third}) {
        server->script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_RUNTIME_INFO, packed(response));
    }
    ASSERT_TRUE(waitUntil([&] { return agent->getClusterID() == 0x2a; }));

    // The cache file is the answer, as the official library reads it.
    const std::string cache = agent::ClusterRuntimeInfo::getFilePath(agent->getProcessGroupConfigurationDir());
    ClusterRuntimeInfoResponse cached;
    ASSERT_TRUE(cached.ParseFromString(testsupport::readFile(cache)));
    EXPECT_EQ(cached.SerializeAsString(), packed(response));

    // Later answers repeat the revision: asked with it, nothing changes.
    const std::size_t asked = first.records().size();
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<std::string> records = first.records();
        for (std::size_t i = asked; i < records.size(); ++i) {
            if (records[i].find("\"revision\":5") != std::string::npos) return true;
        }
        return false;
    }));

    // Stopping a server is what makes the agent move on. The second must receive a record while
    // the third still has none; only when the second stops too is the third used.
    first.stop();
    ASSERT_TRUE(second.waitForRecords(1, std::chrono::seconds(20)));
    EXPECT_EQ(third.records().size(), 0u);
    second.stop();
    ASSERT_TRUE(third.waitForRecords(1, std::chrono::seconds(20)));
    EXPECT_EQ(agent->getDispatcher()->getCurrentUrl(), third.url() + suffix);
    // Repeats of revision 5, from whichever server, must not notify again.
    EXPECT_EQ(notified, 1);
    agent->getImplForTest().getClusterInfo().getClusterRuntimeInfoListeners().remove(&notified);
    agent->shutdown(false);
    // The first agent is shut down and destroyed before the next one is made on the same storage,
    // as with a process that ends and starts again.
    agent.reset();
    third.stop();

    // A restarted process knows its cluster from the cache before any answer.
    auto restarted = makeAgent();
    // This agent has the default URL and is only set up, with none of the test servers running, so
    // the id 0x2a can come only from the cache file that the log line names.
    restarted->setUp();
    EXPECT_EQ(restarted->getClusterID(), 0x2a);
    EXPECT_NE(logText(*restarted).find("Loading cluster runtime info from " + cache), std::string::npos);
}

}  // namespace

// A group folder the agent may not use (here one that group and others may
// write) keeps the answer out of the cache, not out of the agent.
TEST_F(ClusterRuntimeInfoAgentTest, theAnswerIsTakenWhenTheGroupFolderIsRefused) {
    TestServer server;
    server.start();
    auto agent = makeAgent(server.url());
    ASSERT_TRUE(agent->initialize());
    const std::string folder = agent->getProcessGroupConfigurationDir();
    // Changed after initialize, which the agent needs to complete first, and before the answer is
    // scripted, so that the answer meets the folder in its refused mode.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ClusterRuntimeInfoResponse response;
    response.set_revision(7);
    response.set_clusterid(0x33);
    addServer(response, 21);
    server.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_RUNTIME_INFO, packed(response));
    EXPECT_TRUE(waitUntil([&] { return agent->getClusterID() == 0x33; }));
    EXPECT_EQ(agent->getAnyServerID(), 21);
    struct stat info;
    // The stat call has to fail: the agent uses the answer but leaves no cache file behind.
    EXPECT_NE(stat(agent::ClusterRuntimeInfo::getFilePath(folder).c_str(), &info), 0);
    agent->shutdown(false);
    agent.reset();
    server.stop();
}
