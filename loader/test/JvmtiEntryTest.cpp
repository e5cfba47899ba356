// The JVMTI entries as a plain C host calls them: the real libkestrovaloader.so
// in the LoaderHost helper, stub Java agents beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "JavaHostFixture.h"

namespace loadertest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Drives the loader's load, attach and unload entries through steps of one host process per test,
// so a step meets the state the earlier ones left behind. The entries return 0 to the host even
// when loading fails or the agent throws; what really happened shows in the stub's records and the
// bootstrap log. The record below is what the stub writes when its load entry receives the host's
// arguments unchanged.
const std::string ON_LOAD_RECORD =
    "kestrovajava:Agent_OnLoad(vm=null,jvmti=-1,options=debugBootstrapNative=true,reserved=0x5eed)";

class JvmtiEntryTest : public JavaHostFixture {};

TEST_F(JvmtiEntryTest, ARepeatedLoadOrAttachOnlyLogs) {
    placeStub("full", "loader");
    // The second load brings other options on purpose: the single recorded call carries the first
    // ones, so "other=1" did not reach the agent.
    EXPECT_THAT(runHost({"jvmti:load:debugBootstrapNative=true", "jvmti:load:other=1", "jvmti:attach:null"}),
                ElementsAre("result=0", "result=0", "result=0"));
    EXPECT_THAT(recorded(), ElementsAre(HasSubstr("setBootstrapped2"), HasSubstr("setAgentCorePath"),
                                        HasSubstr("setWaitConsumed"), ON_LOAD_RECORD));
    const std::string log = bootstrapLog("java");
    // One such line for three calls: the repeated ones do not look for the library again.
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_INFO, "Loading agent from"));
    EXPECT_TRUE(hasLine(log, util::Log::LOG_DEBUG, "Agent_OnLoad")) << log;
    EXPECT_TRUE(hasLine(log, util::Log::LOG_DEBUG, "Agent_OnAttach")) << log;
}

TEST_F(JvmtiEntryTest, AnAttachAfterAFailedLoadDoesNothing) {
    // No stub is placed, so the load fails. The failed bootstrap stays in place and the attach
    // finds it.
    EXPECT_THAT(runHost({"jvmti:load:null", "jvmti:attach:null"}), ElementsAre("result=0", "result=0"));
    EXPECT_THAT(recorded(), IsEmpty());
    const std::string log = bootstrapLog("java");
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_SEVERE, "Agent_OnLoad: DSO load failed"));
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_INFO, "Loading agent from"));
    // The attach does not report a failure of its own, because it makes no attempt.
    EXPECT_EQ(0u, countLines(log, util::Log::LOG_SEVERE, "Agent_OnAttach"));
}

TEST_F(JvmtiEntryTest, UnloadForwardsAndEndsTheBootstrap) {
    placeStub("full", "loader");
    // The first unload has nothing to end and must pass without a record.
    EXPECT_THAT(runHost({"jvmti:unload", "jvmti:load:debugBootstrapNative=true", "jvmti:unload"}),
                ElementsAre("unloaded", "result=0", "unloaded"));
    EXPECT_THAT(recorded(),
                ElementsAre(HasSubstr("setBootstrapped2"), HasSubstr("setAgentCorePath"), HasSubstr("setWaitConsumed"),
                            ON_LOAD_RECORD, "kestrovajava:Agent_OnUnload(vm=null)"));
    const std::string log = bootstrapLog("java");
    EXPECT_TRUE(hasLine(log, util::Log::LOG_DEBUG, "Agent_OnUnload")) << log;
    EXPECT_TRUE(hasLine(log, util::Log::LOG_DEBUG, "Not unloading the agent")) << log;
    EXPECT_TRUE(hasLine(log, util::Log::LOG_DEBUG, "Skipping pool destruction / termination of APR")) << log;
}

TEST_F(JvmtiEntryTest, AnAgentWithoutTheEntriesIsReportedAndTheBootstrapStillEnds) {
    placeStub("noentry", "loader");
    // The library opens but has none of the entries, so each step fails at the symbol lookup. The
    // unload must still end the bootstrap.
    EXPECT_THAT(runHost({"jvmti:load:null", "jvmti:unload", "jvmti:attach:null"}),
                ElementsAre("result=0", "unloaded", "result=0"));
    const std::string log = bootstrapLog("java");
    EXPECT_TRUE(hasLine(log, util::Log::LOG_SEVERE, "Agent_OnLoad: ")) << log;
    EXPECT_TRUE(hasLine(log, util::Log::LOG_SEVERE, "Agent_OnUnload: ")) << log;
    EXPECT_NE(std::string::npos, log.find("undefined symbol: Agent_OnUnload")) << log;
    // The unload deleted the Bootstrap: the attach starts afresh and looks again.
    EXPECT_EQ(2u, countLines(log, util::Log::LOG_INFO, "Loading agent from"));
    EXPECT_TRUE(hasLine(log, util::Log::LOG_SEVERE, "Agent_OnAttach: ")) << log;
}

TEST_F(JvmtiEntryTest, AnExceptionOfTheAgentStopsAtTheEntry) {
    placeStub("throwing", "loader");
    // The host is a plain C caller that could not handle a C++ exception, so the loader has to
    // catch it and still return 0.
    EXPECT_THAT(runHost({"jvmti:load:null"}), ElementsAre("result=0"));
    const std::string log = bootstrapLog("java");
    // The source line is matched as any number, so edits to that file do not break the test. The
    // newline at the end makes sure that the agent's message closes the line.
    EXPECT_TRUE(std::regex_search(log, std::regex(std::string(util::logLevelName(util::Log::LOG_SEVERE)) +
                                                  R"( \[[a-z]+\] Caught exception at )"
                                                  R"(src/main/cpp/technology/java/jvmti/JvmtiAgentBootstrap\.cpp:)"
                                                  R"([0-9]+ - stub failure in Agent_OnLoad\n)")))
        << log;
}

}  // namespace
}  // namespace loadertest
