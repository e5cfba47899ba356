// The SDK's C interface as a native application calls it: the real
// libkestrovaloader.so in the SdkHost C program, the stub SDK agent beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JavaHostFixture.h"

namespace loadertest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class SdkEntryTest : public JavaHostFixture {
protected:
    std::vector<std::string> runSdk(const std::vector<std::string>& steps, std::vector<std::string> environment = {}) {
        std::vector<std::string> arguments = {loaderCopy()};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        std::vector<std::string> answers;
        for (const std::string& line : runHostHelper("SdkHost", arguments, environment)) {
            if (line.find('[') == std::string::npos) answers.push_back(line);
        }
        return answers;
    }
};

TEST_F(SdkEntryTest, NestedInitialisationsShareOneAgentUntilTheLastShutdown) {
    placeStub("full", "loader", "dozadizadud");
    EXPECT_THAT(
        runSdk({"lib:16", "init:64:name=shop,server=https://127.0.0.1:1", "init:64", "lib:16", "shutdown", "mapped",
                "shutdown", "mapped", "shutdown", "lib:16"}),
        ElementsAre("lib=0xaffe0004 length=0 text=", "init=0x00000000 length=0 text=", "init=0x00000000 length=0 text=",
                    "lib=0x00000003 length=0 text=", "shutdown=0x00000000", "mapped=1", "shutdown=0x00000000",
                    "mapped=0", "shutdown=0xaffe0004", "lib=0xaffe0004 length=0 text="));
    EXPECT_THAT(
        agentCalls(),
        ElementsAre("dozadizadud:sdkagent_abi_initialize(count=2,arguments=name=shop|server=https://127.0.0.1:1,"
                    "size=64,text=)",
                    "dozadizadud:sdkagent_abi_get_library(1,2,library=(nil),size=16)",
                    "dozadizadud:sdkagent_abi_shutdown()"));
    // The arguments configured the loader as well.
    EXPECT_TRUE(hasBootstrapLogOf("sdk", "shop"));
}

TEST_F(SdkEntryTest, FailuresLeaveNothingLoadedAndTheNextInitialisationTriesAgain) {
    struct Case {
        const char* name;
        const char* variant;  // nullptr: no agent library at all
        std::vector<std::string> environment;
        std::string status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no agent", nullptr, {}, "0xaffe0007", "Could not load agent: "},
        {"no shutdown function", "noentry", {}, "0xaffe0008", "Could not get agent symbol sdkagent_abi_shutdown: "},
        {"the agent refuses", "full", {"KESTROVA_STUB_SDK_STATUS=3"}, "0x00000003", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stub = scratch_.at("loader/libdozadizadud.so");
        std::remove(stub.c_str());
        if (c.variant != nullptr) placeStub(c.variant, "loader", "dozadizadud");
        const std::vector<std::string> answers = runSdk({"init:256", "mapped", "init:256", "mapped"}, c.environment);
        ASSERT_EQ(4u, answers.size());
        for (size_t i : {0u, 2u}) {
            EXPECT_THAT(answers[i], StartsWith("init=" + c.status)) << answers[i];
            EXPECT_THAT(answers[i], HasSubstr("text=" + c.text)) << answers[i];
        }
        EXPECT_EQ("mapped=0", answers[1]);
        EXPECT_EQ("mapped=0", answers[3]);
    }
    const std::string log = bootstrapLog("sdk");
    EXPECT_EQ(2u, countLines(log, util::Log::LOG_SEVERE, "loadAndInitializeSDKLibrary: Could not load agent: ")) << log;
    EXPECT_EQ(2u, countLines(log, util::Log::LOG_SEVERE,
                             "getSDKLibrarySymbol: Could not get agent symbol sdkagent_abi_shutdown: "))
        << log;
    EXPECT_EQ(2u, countLines(log, util::Log::LOG_SEVERE,
                             "loadAndInitializeSDKLibrary: Agent initialization failed (see agent log for details)."))
        << log;
}

TEST_F(SdkEntryTest, TheErrorTextStaysWithinTheBuffer) {
    EXPECT_THAT(
        runSdk({"init:10", "init:1", "init:0"}),
        ElementsAre("init=0xaffe0007 length=9 text=Could not", "init=0xaffe0007 length=0 text=", "init=0xaffe0007"));
}

TEST_F(SdkEntryTest, ConcurrentCallsNeverOverlapInTheAgent) {
    placeStub("full", "loader", "dozadizadud");
    EXPECT_THAT(runSdk({"stress:16:2000", "shutdown"}, {"KESTROVA_STUB_QUIET=1"}),
                ElementsAre("stress=ran", "shutdown=0xaffe0004"));
    EXPECT_THAT(agentCalls(), IsEmpty());
}

}  // namespace
}  // namespace loadertest
