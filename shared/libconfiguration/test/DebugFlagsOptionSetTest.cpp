#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/function.hpp>

#include "agent/BootstrapInfo.h"
#include "agent/DebugFlags.h"
#include "agent/OptionSet.h"
#include "agent/OrdwinModeFlag.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

using testsupport::RecordingLog;

TEST(DebugFlagsTest, registersItsFlagsAndReportsEachChange) {
    RecordingLog log;
    util::FlagRegistry registry;
    agent::DebugFlags flags(&log, &registry);
    EXPECT_EQ(10u, registry.listBoolFlagNames().size());
    EXPECT_TRUE(registry.hasBoolFlag("debugClusterTimeNative"));

    std::vector<std::string> heard;
    int context = 0;
    flags.addListener([&](const std::string& name, bool value, void* c) {
        heard.push_back(name + (value ? "=on" : "=off"));
        if (name == "debugHttpNative") {
            EXPECT_EQ(&context, c);
        }
    });
    EXPECT_TRUE(flags.setFlag("debugHttpNative", true, &context, false, 20));
    EXPECT_FALSE(flags.setFlag("debugHttpNative", true, &context, false, 20));
    EXPECT_TRUE(flags.isDebugHttp());
    EXPECT_TRUE(flags.setFlag("debugHttpNative", false, &context, false, 20));
    EXPECT_EQ((std::vector<std::string>{"debugHttpNative=on", "debugHttpNative=off"}), heard);
    EXPECT_EQ(
        (std::vector<std::string>{"4:enabled debug flag: debugHttpNative", "4:disabled debug flag: debugHttpNative"}),
        log.lines());

    // The registry's priority decides whether the shared value changes.
    EXPECT_TRUE(flags.setFlag("debugBootstrapNative", true, nullptr, false, 30));
    EXPECT_TRUE(flags.setFlag("debugBootstrapNative", false, nullptr, false, 10));
    EXPECT_TRUE(flags.isDebugBootstrap());

    flags.snapshotStartupFlags();
    EXPECT_EQ(flags.getFlags(), flags.getStartupFlags());

    flags.addListener(agent::DebugFlags::Listener());
    EXPECT_THROW(flags.setFlag("debugFilterNative", true, nullptr, false, 20), boost::bad_function_call);
}

TEST(DebugFlagsTest, debugFlagsEndWithTheTechnologyName) {
    agent::DebugFlags flags(nullptr, nullptr);
    EXPECT_TRUE(flags.isDebugFlag("debugUndefined"));
    EXPECT_TRUE(flags.isDebugFlag("debugFooUndefined"));
    EXPECT_FALSE(flags.isDebugFlag("debugFooNative"));
    EXPECT_FALSE(flags.isDebugFlag("Undefined"));
    EXPECT_FALSE(flags.isDebugFlag("xdebugUndefined"));
    // Without a registry flags are still recorded.
    EXPECT_TRUE(flags.setFlag("debugHttpNative", true, nullptr, false, 20));
    EXPECT_FALSE(flags.isDebugHttp());
}

TEST(OptionSetTest, pathsOfTheThreeMapsShareOneNameSpace) {
    agent::OptionSet set;
    set.set("x", "TRUE");
    set.set("n", "12abc");
    set.set("n", "42x");
    std::string text;
    bool flag = false;
    apr_int64_t number = 0;
    EXPECT_TRUE(set.findBool("booleanMap/x", flag));
    EXPECT_TRUE(flag);
    flag = false;
    EXPECT_TRUE(set.findBool("stringMap/x", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(set.findBool("fooMap/x", flag));
    EXPECT_FALSE(set.findString("", text));
    EXPECT_FALSE(set.findString("stringMap/y", text));
    EXPECT_TRUE(set.findNumber("/longMap//n", number));
    EXPECT_EQ(42, number);
    EXPECT_TRUE(set.findString("stringMap/n", text));
    EXPECT_EQ("42x", text);
}

TEST(BootstrapInfoTest, versionRecordAndText) {
    agent::BootstrapInfo::reset();
    EXPECT_FALSE(agent::BootstrapInfo::isBootstrapVersionKnown());
    EXPECT_EQ("0.0.0.UNKNOWN", agent::BootstrapInfo::getBootstrapVersionString());
    agent::BootstrapInfo::setBootstrapVersion(1, 153, 228, 0, "20180924-162843");
    EXPECT_TRUE(agent::BootstrapInfo::isBootstrapVersionKnown());
    EXPECT_EQ("1.153.228.20180924-162843", agent::BootstrapInfo::getBootstrapVersionString());
    agent::BootstrapInfo::setBootstrapVersion(1, 153, 228, 7, std::string(40, 't').c_str());
    EXPECT_EQ("1.153.228.7", agent::BootstrapInfo::getBootstrapVersionString());
    agent::BootstrapInfo::Version version = agent::BootstrapInfo::getBootstrapVersion();
    EXPECT_EQ(std::string(32, 't'), version.timeStamp);
    EXPECT_EQ(0, version.build);
    agent::setOrdwinModeFlag(true);
    EXPECT_EQ(7, agent::BootstrapInfo::getBootstrapVersion().build);
    agent::setOrdwinModeFlag(false);
    agent::BootstrapInfo::setWaitConsumed(1234);
    EXPECT_TRUE(agent::BootstrapInfo::isWaitConsumedKnown());
    EXPECT_EQ(1234u, agent::BootstrapInfo::getWaitConsumed());
    agent::BootstrapInfo::reset();
}

TEST(BootstrapInfoTest, versionTexts) {
    struct Case {
        const char* text;
        int32_t major, minor, revision, build;
        const char* timeStamp;
    };
    for (const Case& c : std::vector<Case>{{"1.153.228.20180924-162843", 1, 153, 228, 0, "20180924-162843"},
                                           {"1.2.3.4", 1, 2, 3, 4, ""},
                                           {"1.2.3.4.20200101-000000", 1, 2, 3, 4, "20200101-000000"},
                                           {"1.2", 1, 2, 0, 0, ""},
                                           {"x.2.3.4x", 0, 2, 3, 0, "4x"},
                                           {"99999999999.-1.3", 2147483647, -1, 3, 0, ""},
                                           {"", 0, 0, 0, 0, ""},
                                           {nullptr, 0, 0, 0, 0, ""}}) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "null");
        const agent::BootstrapInfo::Version version = agent::parseBootstrapVersionText(c.text);
        EXPECT_EQ(c.major, version.major);
        EXPECT_EQ(c.minor, version.minor);
        EXPECT_EQ(c.revision, version.revision);
        EXPECT_EQ(c.build, version.build);
        EXPECT_EQ(c.timeStamp, version.timeStamp);
    }
    agent::BootstrapInfo::reset();
    agent::BootstrapInfo::setBootstrapVersionText(("2.3.4." + std::string(40, 't')).c_str());
    EXPECT_TRUE(agent::BootstrapInfo::isBootstrapVersionKnown());
    EXPECT_EQ("2.3.4." + std::string(32, 't'), agent::BootstrapInfo::getBootstrapVersionString());
    agent::BootstrapInfo::reset();
}

TEST(DebugFlagsTest, concurrentSettersAndListenersKeepEveryChange) {
    util::FlagRegistry registry;
    agent::DebugFlags flags(nullptr, &registry);
    std::atomic<int> calls(0);
    flags.addListener([&](const std::string&, bool, void*) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&flags, t] {
            for (int i = 0; i < 200; ++i) {
                flags.setFlag("debugThread" + std::to_string(t) + "_" + std::to_string(i) + "Native", true, nullptr,
                              false, 20);
            }
        });
    }
    threads.emplace_back([&flags, &calls] {
        for (int i = 0; i < 50; ++i) flags.addListener([&calls](const std::string&, bool, void*) { ++calls; });
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(800u, flags.getFlags().size());
    EXPECT_GE(calls.load(), 800);
}
