// Announcing memory dumps end to end: a real agent learns the dump-accepting
// collectors from one test server and sends each dump's support alert to
// another one standing in for the collector; unanswered requests fail alone.
#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "SupportAlertTestSupport.h"
#include "agent/Configuration.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/supportalert/DumpMessageList.h"
#include "agent/supportalert/MemoryDumpCheck.h"
#include "agent/supportalert/MemoryDumpMessageSender.h"
#include "agent/supportalert/SupportAlertManager.h"
#include "agent/supportalert/SupportAlertRequest.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/shared.pb.h"
#include "protocols/messages/support.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/ServerRecords.h"
#include "util/AgentLog.h"

namespace {

using agent::communication::DispatchableUniqueMessage;
using agent::supportalert::DumpMessageList;
using agent::supportalert::MemoryDumpMessageSender;
using protocols::messages::support::SupportAlertRequest;
using testserver::TestServer;

// Follows a memory dump from its directory to the support alert a collector receives, and checks
// how the directory itself is prepared. The main server tells the agent which collectors take
// dumps, and the second server plays the collector. A check of the directory yields messages,
// these are moved into the pending list, and one call of the sender's task posts them and gathers
// the artifact names of those that failed. Tests call startAgent first, since it creates both the
// agent and the sender.
constexpr const char* FLAG = "debugSingleProcessMemoryDumpHandler";

// The support alerts a server received, as the official library reads them.
std::vector<SupportAlertRequest> supportAlerts(const TestServer& server) {
    std::vector<SupportAlertRequest> alerts;
    for (const std::string& line : server.records()) {
        // Records of other content types are passed over, so the result counts support alerts
        // alone.
        if (testsupport::field(line, "contentType") != "SUPPORT_ALERT") continue;
        SupportAlertRequest request;
        // A record that cannot be decoded fails the test but is still appended, so the number of
        // alerts stays the number of posts.
        EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(testsupport::content(line), &request).ok()) << line;
        alerts.push_back(request);
    }
    return alerts;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(MemoryDumpDirectoryTest, theDirectoryGetsStickyWorldAccessItsParentsAndLinkTargetsDoNot) {
    testsupport::ScratchDirectory scratch("kestrova-dump-directory");
    ASSERT_TRUE(agent::supportalert::prepareMemoryDumpDirectory(scratch.at("a/b/dumps")));
    // Octal 01777 is read, write and search for everyone plus the sticky bit, which lets users
    // create entries there but not remove those of others.
    EXPECT_EQ(01777, supportalerttest::modeOf(scratch.at("a/b/dumps")));
    // The folders above it are made as the storage's: private in a private place.
    EXPECT_EQ(0700, supportalerttest::modeOf(scratch.at("a")));
    EXPECT_EQ(0700, supportalerttest::modeOf(scratch.at("a/b")));

    // An existing directory with a narrower mode is widened again, so the mode does not depend on
    // who created it first.
    ASSERT_EQ(0, chmod(scratch.at("a/b/dumps").c_str(), 0700));
    ASSERT_TRUE(agent::supportalert::prepareMemoryDumpDirectory(scratch.at("a/b/dumps")));
    EXPECT_EQ(01777, supportalerttest::modeOf(scratch.at("a/b/dumps")));

    scratch.makeDirectory("target", 0700);
    ASSERT_EQ(0, symlink(scratch.at("target").c_str(), scratch.at("link").c_str()));
    // A link is refused rather than followed; otherwise the folder it points to would have been
    // opened to everyone.
    EXPECT_FALSE(agent::supportalert::prepareMemoryDumpDirectory(scratch.at("link")));
    EXPECT_EQ(0700, supportalerttest::modeOf(scratch.at("target")));
    EXPECT_FALSE(agent::supportalert::prepareMemoryDumpDirectory(""));
    // One another user made is neither used nor changed.
    if (geteuid() == 0) {
        // Giving a directory to another user needs root, so this part runs only then.
        const std::string his = scratch.makeDirectory("his", 0700);
        ASSERT_EQ(0, chown(his.c_str(), 65534, 65534));
        EXPECT_FALSE(agent::supportalert::prepareMemoryDumpDirectory(his));
        EXPECT_EQ(0700, supportalerttest::modeOf(his));
    }
}

// Holds the two servers, the agent and the sender for one test. The sender works on pending_ and
// on the agent, so it is declared after both and destroyed before them.
class MemoryDumpSenderTest : public ::testing::Test {
protected:
    MemoryDumpSenderTest() : zone_("UTC0"), storage_("kestrova-dump-sender") {
        main_.start();
        collector_.start();
    }
    ~MemoryDumpSenderTest() override {
        // The agent goes first because it may still talk to the servers while shutting down. It is
        // null when a test ended before startAgent created it.
        if (agent_) agent_->shutdown(false);
        collector_.stop();
        main_.stop();
    }

    // An initialised agent; with collectors, the main server announces
    // {9: [u9], 7: [uA, uB]} where uA is the collector server.
    void startAgent(bool announceCollectors) {
        agent_ = std::make_unique<supportalerttest::StandaloneAgent>(main_.url());
        agent_->options["storage"] = storage_.path();
        // A short interval lets the agent ask for the cluster information soon after the response
        // is put in place below.
        agent_->options["periodictaskintervalms"] = "50";
        util::AgentLog* log = agent_->getLog();
        static_cast<void>(log->initFile(storage_.at("agent.log"), 8 << 20, false));
        log->setFileLevel(util::Log::LOG_FINEST);
        log->setConsoleLevel(util::Log::LOG_NONE);
        log->flushBuffered();
        agent_->getFlagRegistry().getBoolFlag(FLAG, false)->exchange(true);
        ASSERT_TRUE(agent_->initialize());
        if (announceCollectors) {
            // What follows the server's address in the agent's current URL is appended to the
            // collectors' addresses too, so posts to them use the same path. This relies on the
            // current URL starting with main_.url().
            const std::string suffix = agent_->getDispatcher()->getCurrentUrl().value().substr(main_.url().size());
            protocols::messages::shared::ClusterRuntimeInfoResponse response;
            response.set_revision(1);
            // Adds one collector with its URLs in the order given. The dump flag is left unset,
            // not set to false, for a collector without dump support.
            const auto collector = [&response](int id, int priority, const std::vector<std::string>& urls, bool dumps) {
                auto* entity = response.add_entityinfo();
                entity->set_entity(protocols::dispatching::COLLECTOR);
                entity->set_id(id);
                entity->set_priority(priority);
                for (const std::string& url : urls) entity->add_uri()->set_value(url);
                if (dumps) entity->set_dumpsupported(true);
            };
            // Collector 5 has the smallest id but takes no dumps, so two of the three remain, the
            // number waited for below. Listing 9 before 7 shows that the order of the announcement
            // does not decide which one is used.
            collector(5, 1, {main_.url() + suffix}, false);
            collector(9, 3, {"http://127.0.0.1:9" + suffix}, true);
            collector(7, 2, {collector_.url() + suffix, "http://127.0.0.1:9" + suffix}, true);
            main_.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_RUNTIME_INFO,
                                       response.SerializeAsString());
            // The collectors arrive with a periodic exchange on another thread, so the test has to
            // wait for them.
            ASSERT_TRUE(
                supportalerttest::waitUntil([this] { return agent_->getDumpSupportingCollectors().size() == 2; }));
        }
        // Nothing else travels while the test counts posts.
        agent_->getPeriodicMessageCenter().stop();
        // With the periodic messages stopped, what is still queued is sent out, and only then are
        // the records cleared. In another order a late message could be counted as the test's own.
        agent_->getDispatcher()->flush();
        collector_.clearRecords();
        // The sender gets pending_ itself and not its present content: tests append to it
        // afterwards and then call task().
        sender_ = std::make_unique<MemoryDumpMessageSender>(*agent_, agent_->getPool(), pending_, FLAG,
                                                            agent_->getDispatcher(), 60000000,
                                                            "SingleProcessMemoryDumpHandler");
    }

    std::string memoryDumpDirectory() {
        return agent_->getConfiguration().getMemoryDumpDirectory(nullptr).toStdString();
    }
    DispatchableUniqueMessage request(const std::string& artifact) {
        // Builds a request with a single artifact, whose name is what the sender reports when the
        // request fails.
        agent::supportalert::SupportAlertRequestValues values;
        values.alertType = protocols::messages::support::MEMORY_DUMP;
        values.entityType = protocols::messages::support::SPECIAL_AGENT;
        values.artifacts.push_back({artifact, 1, true});
        return agent::supportalert::createSupportAlertRequest(agent_->getDispatcher()->getMessageAllocator(), values);
    }
    std::string logText() { return testsupport::readFile(agent_->getLog()->getCurrentFilePath()); }

    supportalerttest::TimeZone zone_;
    testsupport::ScratchDirectory storage_;
    TestServer main_;
    TestServer collector_;
    std::unique_ptr<supportalerttest::StandaloneAgent> agent_;
    DumpMessageList pending_;
    std::unique_ptr<MemoryDumpMessageSender> sender_;
};

TEST_F(MemoryDumpSenderTest, aNewHeapDumpIsAnnouncedToTheSmallestCollectorsFirstUri) {
    startAgent(true);
    const std::string directory = memoryDumpDirectory();
    agent::supportalert::SupportAlertManager manager(
        agent_->getLog(), agent_->getFlagRegistry().getBoolFlag(FLAG, false), directory, directory);
    std::vector<DispatchableUniqueMessage> found;
    // The first check finds no dump, but after it the directory exists with its open mode, which
    // the mkdir below depends on.
    agent::supportalert::checkMemoryDumpAlerts(*agent_, agent_->getPool(), manager, found, false);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(01777, supportalerttest::modeOf(directory));

    const std::string dump = directory + "/20240102030405_4711";
    ASSERT_EQ(0, mkdir(dump.c_str(), 0700));
    // Node writes a real heap snapshot, so the size is not known beforehand. With -e, the first
    // extra argument is process.argv[1], here the target file.
    const testsupport::ChildResult snapshot = testsupport::runShell(
        "node -e \"require('v8').writeHeapSnapshot(process.argv[1])\" '" + dump + "/heap.heapsnapshot'");
    ASSERT_EQ(0, snapshot.exitCode) << snapshot.output;
    testsupport::writeFile(
        dump + "/summary.json",
        R"({"status":"ok","agentType":"nodejs","agentVersion":"1.301.0","installerVersion":"1.300.0",)"
        R"("PG name":"web","commandline":"node server.js","PID":4711})");
    // Adds up the bytes of the regular files by shell tools, as a figure independent of the
    // agent's own count.
    const std::uint64_t treeSize = std::stoull(
        testsupport::runShell("find '" + dump + "' -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'").output);

    // The same manager is used again: it now returns the new dump and remembers its name, so that
    // it is not announced twice.
    agent::supportalert::checkMemoryDumpAlerts(*agent_, agent_->getPool(), manager, found, false);
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(manager.containsArtifact("20240102030405_4711"));
    pending_.append(std::move(found));
    // One pass is run directly on the test's thread, so its result can be checked as soon as the
    // call returns.
    sender_->task();

    const std::vector<SupportAlertRequest> alerts = supportAlerts(collector_);
    ASSERT_EQ(1u, alerts.size());
    const SupportAlertRequest& alert = alerts[0];
    EXPECT_EQ(protocols::messages::support::MEMORY_DUMP, alert.alerttype());
    EXPECT_EQ(protocols::messages::support::SPECIAL_AGENT, alert.entitytype());
    EXPECT_EQ(4711u, alert.pid());
    // The alert carries milliseconds: 2024-01-02 03:04:05 UTC is 1704164645 seconds, here times
    // 1000.
    EXPECT_EQ(1704164645000u, alert.timestamp());
    // The summary names two versions, and agentVersion wins over installerVersion.
    EXPECT_EQ("1.301.0", alert.version().value());
    EXPECT_EQ("web", alert.processname().value());
    EXPECT_EQ("node server.js", alert.commandline().value());
    EXPECT_EQ(agent_->getHostName(), alert.hostname().value());
    EXPECT_EQ(agent_->getOsiId(), alert.osiid());
    ASSERT_EQ(1, alert.artifacts_size());
    EXPECT_EQ("20240102030405_4711", alert.artifacts(0).name().value());
    EXPECT_EQ(treeSize, alert.artifacts(0).size());
    EXPECT_TRUE(alert.artifacts(0).sensitive());
    // Of the two collectors that take dumps, 7 and 9, the smaller id is the target, and the first
    // of its two URLs is this server.
    EXPECT_NE(std::string::npos, collector_.records()[0].find("\"targetId\":7")) << collector_.records()[0];
    EXPECT_TRUE(supportAlerts(main_).empty());
    EXPECT_TRUE(sender_->getFailedArtifacts().empty());
}

TEST_F(MemoryDumpSenderTest, onlyTheUnansweredRequestsNamesFail) {
    startAgent(true);
    // The scripted actions are used up one per post: a plain one for 1_1 and an unanswered one for
    // 2_2. Nothing is scripted for 3_3, which gets the server's usual answer.
    collector_.script().pushAction(testserver::Action());
    testserver::Action unanswered;
    unanswered.unanswered = true;
    collector_.script().pushAction(unanswered);
    DumpMessageList::Messages batch;
    for (const char* name : {"1_1", "2_2", "3_3"}) batch.push_back(request(name));
    pending_.append(std::move(batch));
    sender_->task();
    // The server records a request before withholding its answer, so all three appear here
    // although one failed.
    EXPECT_EQ(3u, supportAlerts(collector_).size());
    EXPECT_EQ((std::unordered_set<std::string>{"2_2"}), sender_->getFailedArtifacts());
    EXPECT_EQ(1u, count(logText(), "MemoryDumpMessageSender: did not receive any response from Brunkhold with id = 7"));

    // The retry is the next pass: sent again, and answered this time.
    sender_->getFailedArtifacts().clear();
    DumpMessageList::Messages retry;
    retry.push_back(request("2_2"));
    pending_.append(std::move(retry));
    sender_->task();
    // The server's records add up over both passes: three posts and the one retry.
    EXPECT_EQ(4u, supportAlerts(collector_).size());
    EXPECT_TRUE(sender_->getFailedArtifacts().empty());
}

TEST_F(MemoryDumpSenderTest, withoutACollectorEachPassLogsOneInfoLineAndSendsNothing) {
    startAgent(false);
    // Each pass carries two requests, so the two log lines expected below show one line per pass
    // and not one per request.
    for (int pass = 0; pass < 2; ++pass) {
        DumpMessageList::Messages batch;
        batch.push_back(request("1_1"));
        batch.push_back(request("2_2"));
        pending_.append(std::move(batch));
        sender_->task();
    }
    sender_->task();  // an empty list: not even a look for collectors
    // Both names failed in each of the two passes, but the set holds them once.
    EXPECT_EQ((std::unordered_set<std::string>{"1_1", "2_2"}), sender_->getFailedArtifacts());
    const std::string log = logText();
    EXPECT_EQ(2u, count(log, "MemoryDumpMessageSender: could not find any collector which is supporting dumps."));
    EXPECT_EQ(2u, count(log, "MemoryDumpMessageSender: dump supporting collectors: {}"));
    EXPECT_EQ(0u, collector_.postCount());
    EXPECT_TRUE(supportAlerts(main_).empty());
}

}  // namespace
