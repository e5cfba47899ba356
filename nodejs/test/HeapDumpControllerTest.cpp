// The heap-dump controller of a Node agent against the test monitoring server,
// in the cases node itself cannot show: no native-interface control to take
// the dump, the producer's calls out of order, and the registration rules.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Node/NodeAgent.h"
#include "protocols/dispatching.pb.h"
#include "protocols/messages/memorydump.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ScratchDirectory.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes names with an underscore after exactly 14 characters and at least one character behind it,
// which also leaves out "." and "..". A base folder that does not exist yet gives an empty list,
// so callers can poll before the first dump.
std::vector<std::string> dumpFolders(const std::string& base) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(base.c_str());
    if (directory == nullptr) return names;
    while (dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() > 15 && name[14] == '_') names.push_back(base + "/" + name);
    }
    ::closedir(directory);
    return names;
}

// Compares raw text, so a record matches only if its JSON has no space after the colon.
std::vector<std::string> recordsOf(const testserver::TestServer& server, const std::string& contentType) {
    std::vector<std::string> found;
    for (const std::string& record : server.records()) {
        if (record.find("\"contentType\":\"" + contentType + "\"") != std::string::npos) found.push_back(record);
    }
    return found;
}

// Checks the condition before the clock, so one that already holds succeeds at once; otherwise it
// polls every 20 ms for about 15 seconds. The condition runs many times and may refill variables
// its caller reads afterwards.
template <class Condition>
bool waitUntil(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Each test gets its own running server, scratch storage and an agent that is built but not
// initialized; the tests call initialize themselves, so the state before it can be checked too.
class HeapDumpControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.start();
        const std::string options = "server=" + server_.url() +
                                    ",tenant=tenant-uuid,tenanttoken=test-token,loglevelcon=none,loglevel=info,"
                                    "periodictaskintervalms=200,storage=" +
                                    storage_.path();
        agent_.reset(new Node::NodeAgent(options, "/opt/x/libkestrovanode_48.node", nullptr));
    }
    void TearDown() override {
        // Without a shutdown: the agent stops itself before its modules go.
        agent_.reset();
        // Stopped last, so the server is still there while the agent shuts down.
        server_.stop();
    }
    std::string dumpBase() const { return storage_.at("log/memorydump"); }

    testserver::TestServer server_;
    testsupport::ScratchDirectory storage_{"kestrova-heapdump"};
    std::unique_ptr<Node::NodeAgent> agent_;
};

TEST_F(HeapDumpControllerTest, registersOnceAndOnlyWithADispatcher) {
    util::HeapDumpController& controller = agent_->getHeapDumpController();
    // Before the agent runs it has no dispatcher.
    EXPECT_FALSE(controller.initialize(agent_.get(), nullptr, false));
    EXPECT_EQ(nullptr, controller.getAgent());
    ASSERT_TRUE(agent_->initialize());
    EXPECT_EQ(agent_.get(), controller.getAgent());
    // Now there is a dispatcher, but a second registration is refused all the same.
    EXPECT_FALSE(controller.initialize(agent_.get(), nullptr, false));
}

// The answer's "OK" only says that the request was accepted. That the dump itself failed shows up
// in the summary file alone.
TEST_F(HeapDumpControllerTest, withoutControlTheServerGetsOkAndTheSummaryTheFailure) {
    ASSERT_TRUE(agent_->initialize());
    protocols::messages::memorydump::MemoryDumpRequest request;
    request.set_type(protocols::messages::memorydump::FULL);
    server_.script().addServerRequest(protocols::dispatching::MEMORY_DUMP, request.SerializeAsString());
    std::vector<std::string> folders;
    ASSERT_TRUE(waitUntil([&] {
        folders = dumpFolders(dumpBase());
        // The folder appears before its summary is written, so both are awaited. The size check
        // comes first and guards folders[0].
        return folders.size() == 1 && !readText(folders[0] + "/summary.json").empty();
    }));
    ASSERT_TRUE(waitUntil([&] { return !recordsOf(server_, "MEMORY_DUMP").empty(); }));
    const std::string answer = recordsOf(server_, "MEMORY_DUMP")[0];
    EXPECT_NE(std::string::npos, answer.find("\"status\":{\"ccsid\":1209,\"value\":\"T0s=\"}")) << answer;  // "OK"

    const std::string summary = readText(folders[0] + "/summary.json");
    // Position 0 means the file must begin with this text, not merely contain it.
    EXPECT_EQ(0u, summary.find("{\n\t\"status\": \"NativeInterface control not available\",\n")) << summary;
    EXPECT_NE(std::string::npos, summary.find("\t\"heapDumpFileSize\": 0,\n")) << summary;
    // The activation never went out, so neither did a refresh.
    EXPECT_TRUE(recordsOf(server_, "EVENT_ACTIVATION_V2").empty());
    EXPECT_TRUE(recordsOf(server_, "EVENT_REFRESH_V2").empty());
    // Polled, because the controller may still be finishing the request after the summary is
    // readable.
    EXPECT_TRUE(waitUntil([&] { return !agent_->getHeapDumpController().isBusy(); }));
}

// Plays the producer by hand. The first done finds CREATED and is refused, the first initiate
// moves to INITIATED, the second is refused, done moves to DONE, and failed finds neither state it
// accepts.
TEST_F(HeapDumpControllerTest, callsOutOfOrderChangeNothing) {
    ASSERT_TRUE(agent_->initialize());
    util::HeapDumpController& controller = agent_->getHeapDumpController();
    const std::string folder = controller.createDumpFolder();
    const std::string path = folder + "/nodejs.heapsnapshot";
    // The temporary stream closes at the end of the statement, so the five bytes are in the file
    // before done leads to its size being read.
    std::ofstream(path) << "12345";
    util::HeapDumpOrigin origin;
    origin.name = "test";
    // A start value that neither outcome produces, so a completion that never ran is noticed.
    std::string ended = "not yet";
    origin.completion = [&ended](util::HeapDumpRequest*, const char* error) {
        ended = error != nullptr ? error : "OK";
    };
    boost::shared_ptr<util::HeapDumpRequest> request = controller.createRequest(folder, path, false, 1, origin);
    // An id of 0 would mean that the request found no controller when it was built.
    EXPECT_NE(0u, request->getId());

    request->done();  // before initiate: ignored
    EXPECT_EQ(util::HeapDumpRequest::CREATED, request->getState());
    request->initiate();
    request->initiate();
    request->done();
    request->failed("too late");
    EXPECT_EQ(util::HeapDumpRequest::DONE, request->getState());
    // Checked without waiting: the completion, the file size and the summary must all be in place
    // when done returns. A late failure that got through would have left "too late" here.
    EXPECT_EQ("OK", ended);
    EXPECT_EQ(5u, request->getFileSize());
    const std::string summary = readText(folder + "/summary.json");
    EXPECT_EQ(0u, summary.find("{\n\t\"status\": \"OK\",\n")) << summary;
    EXPECT_NE(std::string::npos, summary.find("\t\"heapDumpFileSize\": 5,\n")) << summary;
    // One activation (a local request is no manual trigger) and one refresh.
    ASSERT_TRUE(waitUntil([&] { return recordsOf(server_, "EVENT_REFRESH_V2").size() == 1; }));
    // Read without a wait of its own; the test relies on the activation having arrived before the
    // refresh.
    const std::vector<std::string> activations = recordsOf(server_, "EVENT_ACTIVATION_V2");
    ASSERT_EQ(1u, activations.size());
    EXPECT_NE(std::string::npos, activations[0].find("\"key\":\"MEMDUMP_TRIGGER_MANUAL\",\"boolValue\":false"))
        << activations[0];
}

}  // namespace
