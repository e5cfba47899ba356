// The standalone process's settings request: the real loader in a host process
// against the in-process test monitoring server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "LoaderFixture.h"
#include "StandaloneAgentGroupId.h"
#include "processgroupid/ProcessInput.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/configuration.pb.h"
#include "testserver/TestServer.h"

namespace loadertest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the loader in a host process with settings passed by environment variables, while a test
// server in this process answers its request, and then compares the host's printed answers, its
// log and the server's records. The fixture starts the server before each test body and stops it
// afterwards; a test has to script the responses before it launches the host. packedResponse feeds
// both kinds of test: the server sends its bytes to the host, and the last test unpacks them with
// the C API and calls buildStandaloneSettingsText without any process.
const int STANDALONE_AGENT_CONFIG = 203;
// The two trailing blanks belong to the text searched for. If the loader's wording drifted from
// it, the check for its absence would still pass, and just the count in FailuresEndInOneInfoLine
// would notice.
const char* const FAILURE_LINE = "Did not get standalone groupid configuration:  ";

// A null pointer leaves the field unset, while "" sets it to an empty value, so a case can tell an
// absent name from an empty one.
std::string packedResponse(const std::vector<std::pair<const char*, const char*>>& properties) {
    protocols::messages::configuration::StandaloneConfigurationResponse response;
    for (const auto& property : properties) {
        auto* added = response.add_generalprocessagentproperties();
        if (property.first != nullptr) added->mutable_name()->set_value(property.first);
        if (property.second != nullptr) added->mutable_value()->set_value(property.second);
    }
    return response.SerializeAsString();
}

class StandaloneGroupIdTest : public LoaderFixture {
protected:
    void SetUp() override { server_.start(); }
    void TearDown() override { server_.stop(); }

    std::vector<std::string> runStandalone(const std::string& server, const std::string& options = "") {
        std::vector<std::string> environment = {"QV_STANDALONE=true", "LOADER_OPTIONS=" + options,
                                                "QV_TENANTTOKEN=s3cr3t-token"};
        environment.push_back("QV_CONNECTION_POINT=" + server);
        return run({"resolve:nodejs", "unload"}, environment);
    }

    testserver::TestServer server_;
};

TEST_F(StandaloneGroupIdTest, SettingsFromTheServerDecideTheStoredGroup) {
    server_.script().setResponse(STANDALONE_AGENT_CONFIG,
                                 packedResponse({{"a", "1"}, {"", "2"}, {"b", ""}, {"c", "3"}}));
    std::vector<std::string> output = runStandalone(server_.url(), "loglevel=debug,debugProcessGroupIdNative=true");
    // An assertion that ends the test, since the lines below index output up to 3 and would read
    // past a shorter vector.
    ASSERT_EQ(4u, output.size());
    EXPECT_EQ("mapped=0", output[1]);
    EXPECT_THAT(output[2], StartsWith("store=0x"));
    EXPECT_EQ("storeStandalone=1", output[3]);
    // The Bootstrap read the stored group after the request: its runtime directory carries it.
    EXPECT_THAT(runtimeDirectory(), HasSubstr("/" + output[2].substr(6) + "_nodejs_"));
    // The log indents the continuation lines of a message by one blank.
    EXPECT_THAT(bootstrapLog(), HasSubstr("Received standalone configuration: \n [general]\n a 1\n c 3\n"));
    // Even the process-group library's debug lines show the token's name only.
    EXPECT_THAT(bootstrapLog(), HasSubstr("QV_TENANTTOKEN=****"));
    EXPECT_THAT(bootstrapLog(), Not(HasSubstr("s3cr3t")));

    const std::uint64_t hostId = processgroupid::processgroupid_collectCurrentProcessInput(nullptr).hostId;
    std::vector<std::string> records = server_.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_THAT(records[0], HasSubstr("STANDALONE_AGENT_CONFIG"));
    // The record holds the id as a signed decimal, so the unsigned value is cast first: an id with
    // its top bit set appears as a negative number, all bits set as "-1".
    EXPECT_THAT(records[0], HasSubstr("\"osiId\":\"" + std::to_string(static_cast<std::int64_t>(hostId)) + "\""));
}

TEST_F(StandaloneGroupIdTest, AProcessThatIsNotStandaloneSendsNothing) {
    // The server's URL is given but QV_STANDALONE is not, so the zero posts come from the absent
    // switch and not from an unknown server.
    std::vector<std::string> output = run({"resolve:nodejs", "unload"}, {"QV_CONNECTION_POINT=" + server_.url()});
    EXPECT_THAT(output, Contains("store=none"));
    EXPECT_EQ(0u, server_.postCount());
    EXPECT_THAT(bootstrapLog(), Not(HasSubstr(FAILURE_LINE)));
}

TEST_F(StandaloneGroupIdTest, FailuresEndInOneInfoLine) {
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // the server URL to use
    };
    const std::vector<Case> cases = {
        {"no server URL", [] { return std::string(); }},
        {"server down", [] { return std::string("http://127.0.0.1:1"); }},
        {"status 500",
         [this] {
             testserver::Action failure;
             failure.status = 500;
             for (int i = 0; i < 4; ++i) server_.script().pushAction(failure);
             return server_.url();
         }},
        {"garbage",
         [this] {
             testserver::Action garbage;
             garbage.body = testserver::BodyKind::GARBAGE;
             for (int i = 0; i < 4; ++i) server_.script().pushAction(garbage);
             return server_.url();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one storage directory. Without removing the log, the second case would
        // count its own failure line plus the first one's.
        testsupport::runShell("rm -rf '" + storage() + "/log'");
        // No options are passed, so the failure line has to show up without the loglevel=debug
        // that the first test sets.
        std::vector<std::string> output = runStandalone(c.prepare());
        EXPECT_THAT(output, ElementsAre("path=null", "mapped=0", "store=none"));
        const std::string log = bootstrapLog();
        EXPECT_EQ(1u, occurrences(log, FAILURE_LINE)) << log;
        EXPECT_THAT(log, HasSubstr("Bootstrap Library: "));
        EXPECT_THAT(log, Not(HasSubstr("s3cr3t")));
    }
}

TEST(StandaloneSettingsTextTest, OnlyPropertiesWithNameAndValue) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> properties;
        const char* expected;
    };
    // No properties give an empty text, but properties that are all dropped still leave the
    // "[general]" header, as the row with the null name and the null value shows.
    const Case cases[] = {
        {{{"a", "1"}, {"", "2"}, {"b", ""}, {"c", "3"}}, "[general]\na 1\nc 3\n"},
        {{}, ""},
        {{{nullptr, "1"}, {"b", nullptr}}, "[general]\n"},
        // What would split a line or open a section is left out, the rest kept.
        {{{"a", "1\n[agentType]\nx 1"}, {"b c", "2"}, {"[x]", "3"}, {"d\r", "4"}, {"e", "5 6"}}, "[general]\ne 5 6\n"},
    };
    for (const Case& c : cases) {
        const std::string packed = packedResponse(c.properties);
        // The null allocator selects the default one of protobuf-c, so the matching free below
        // must get null as well.
        auto* response = protocols__messages__configuration__standalone_configuration_response__unpack(
            nullptr, packed.size(), reinterpret_cast<const uint8_t*>(packed.data()));
        ASSERT_NE(nullptr, response);
        EXPECT_EQ(c.expected, buildStandaloneSettingsText(response));
        protocols__messages__configuration__standalone_configuration_response__free_unpacked(response, nullptr);
    }
    EXPECT_EQ("", buildStandaloneSettingsText(nullptr));
}

}  // namespace
}  // namespace loadertest
