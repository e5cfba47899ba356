// The loader's slim agent and the hand-over record, in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Bootstrap.h"
#include "agent/BootstrapInfo.h"
#include "agent/Configuration.h"
#include "agent/SlimAgent.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"
#include "util/MD5.h"
#include "util/NotImplementedException.h"

namespace loadertest {
namespace {

using agent::SlimAgent;

struct SlimAgentSetup {
    explicit SlimAgentSetup(const std::string& options, int threshold = util::Log::LOG_FINEST)
        : log(threshold), configuration(&log, agent::AGENT_TYPE_NODEJS, &flags) {
        (void)configuration.parseOptionString(options.c_str(), 20);
    }
    testsupport::RecordingLog log;
    util::FlagRegistry flags;
    agent::Configuration configuration;
};

TEST(SlimAgentTest, AgentIdFollowsStartTimePidHostAndNamespace) {
    const std::int32_t id = SlimAgent::computeAgentId(1700000000123LL, 4242, "host-a", "pid:[4026531836]");
    EXPECT_EQ(id, SlimAgent::computeAgentId(1700000000123LL, 4242, "host-a", "pid:[4026531836]"));
    EXPECT_NE(id, SlimAgent::computeAgentId(1700000000123LL, 4243, "host-a", "pid:[4026531836]"));
    EXPECT_NE(id, SlimAgent::computeAgentId(1700000000123LL, 4242, "host-b", "pid:[4026531836]"));
    // Worked by hand: pid 1 reversed is bit 31; "a" hashes to 97.
    EXPECT_EQ(static_cast<std::int32_t>(0x80000000u ^ 97u ^ 5u), SlimAgent::computeAgentId(5, 1, "a", ""));
}

TEST(SlimAgentTest, TenantIdentity) {
    struct Case {
        const char* options;
        const char* uuid;
        const char* token;
    };
    const Case cases[] = {
        {"tenant=abc", "abc", "abc"},
        {"tenant=ab\xc3\xa9z", "ab??z", "ab??z"},
        {"tenant=abc,tenanttoken=tok", "abc", "tok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        SlimAgentSetup setup(c.options);
        SlimAgent slim(agent::AGENT_TYPE_NODEJS, &setup.log, &setup.configuration, setup.flags, "");
        EXPECT_EQ(c.uuid, slim.getTenantUUID());
        EXPECT_EQ(c.token, slim.getTenant());
        {
            util::MD5 md5;
            md5.update(c.uuid, static_cast<std::int32_t>(std::string(c.uuid).size()));
            md5_digest_t d;
            md5.final(d);
            std::uint32_t expected = 0;
            for (int w = 0; w < 4; ++w) {
                expected ^= (std::uint32_t(d[4 * w]) << 24) | (std::uint32_t(d[4 * w + 1]) << 16) |
                            (std::uint32_t(d[4 * w + 2]) << 8) | d[4 * w + 3];
            }
            EXPECT_EQ(static_cast<std::int32_t>(expected), slim.getTenantId());
        }
    }
}

TEST(SlimAgentTest, EmptyTenantHasIdZero) { EXPECT_EQ(0, SlimAgent::computeTenantId("")); }

TEST(SlimAgentTest, FixedAnswersAndUnsupportedOperations) {
    SlimAgentSetup setup("");
    SlimAgent slim(agent::AGENT_TYPE_NODEJS, &setup.log, &setup.configuration, setup.flags, "v20");
    EXPECT_EQ(367, slim.getCodePage());
    EXPECT_EQ("1.153.228.20180924-162843", slim.getAgentVersion().toString());
    EXPECT_NE(nullptr, slim.getClusterTimeProvider());
    EXPECT_FALSE(slim.getHostName().empty());
    EXPECT_THROW(slim.getClusterID(), util::NotImplementedException);
    EXPECT_THROW(slim.getTimeProvider(), util::NotImplementedException);
    try {
        slim.getClusterID();
    } catch (const util::NotImplementedException& e) {
        EXPECT_EQ("Not implemented", e.getMessage());
    }
}

TEST(SlimAgentTest, ProcessGroupLibraryLevels) {
    const int mapped[][2] = {{0, 8}, {1, 6}, {2, 5}, {3, 4}, {4, 7}, {5, 6}, {9, 6}};
    for (const auto& pair : mapped) EXPECT_EQ(pair[1], SlimAgent::mapProcessGroupLevel(pair[0])) << pair[0];

    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        SlimAgentSetup setup(debug ? "debugProcessGroupIdNative=true" : "");
        SlimAgent slim(agent::AGENT_TYPE_NODEJS, &setup.log, &setup.configuration, setup.flags, "");
        setup.log.clear();
        EXPECT_EQ(debug, processgroupid::processgroupid_isLogEnabled(4));
        processgroupid::processgroupid_log(4, "debug line");
        processgroupid::processgroupid_log(0, "level zero line");
        EXPECT_EQ(debug ? 1u : 0u, setup.log.count("7:debug line"));
        EXPECT_EQ(1u, setup.log.count("8:level zero line"));
    }
    // The callbacks leave with the slim agent.
    EXPECT_FALSE(processgroupid::processgroupid_isLogEnabled(1));
}

TEST(BootstrapLogPathTest, Names) {
    struct Case {
        const char* configured;
        const char* expected;
    };
    const Case cases[] = {
        {"/var/log/a/agent.log", "/var/log/a/agent_bootstrap.log"},
        {"/var/log/a/agent", "/var/log/a/agent_bootstrap"},
        {"", "/s/log/nodejs/vemoragent_shop_bootstrap.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Bootstrap::bootstrapLogPath(c.configured, "/s/log", "nodejs", "shop")) << c.configured;
    }
}

TEST(HandOverStateTest, LongTextsAreCut) {
    agent::BootstrapInfo::reset();
    agent::BootstrapInfo::setAgentCorePath(std::string(3000, 'p').c_str());
    EXPECT_EQ(2047u, agent::BootstrapInfo::getAgentCorePath().size());
    agent::BootstrapInfo::setBootstrapVersion(2, 3, 4, 5, std::string(40, 's').c_str());
    EXPECT_EQ(std::string(32, 's'), agent::BootstrapInfo::getBootstrapVersion().timeStamp);
    agent::BootstrapInfo::reset();
}

}  // namespace
}  // namespace loadertest
