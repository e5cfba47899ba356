// Loading a technology agent library and handing the bootstrap state over, seen
// from a host: the real libkestrovaloader.so in the LoaderHost helper, whose
// Agent_OnLoad loads stub Java agents from where each case puts them; and one
// Bootstrap of the loader's code in the BootstrapHost helper for unloading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "JavaHostFixture.h"

namespace loadertest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string DEFAULT_PATH_FILE = "home/agent/conf/runtime/default/java/binary_linux-x86-64";
const char* const LOAD_WITH_DEBUG = "jvmti:load:debugBootstrapNative=true";

struct LogLine {
    int level;
    const char* text;  // the beginning of the line's text; "$S" is the scratch directory
};

class AgentLibraryTest : public JavaHostFixture {
public:
    void pathFileTo(const std::string& target) { scratch_.write(DEFAULT_PATH_FILE, expand(target)); }
    void binariesJson() {
        scratch_.write("home/agent/conf/binaries.json",
                       R"({"java": {"main": {"linux-x86-64": {"installer-version": "1.2.3.20200101-000000",
                           "name": "libkestrovajava.so"}}}})");
    }
    using JavaHostFixture::placeStub;
};

struct LoadCase {
    const char* name;
    std::function<void(AgentLibraryTest&)> setUp;
    std::vector<std::string> environment;  // "$S" is the scratch directory
    std::vector<std::string> record;       // the stubs' calls; "$S" is the scratch directory
    std::vector<LogLine> logged;
};

std::vector<std::string> handOver(const std::string& path, bool newest = true) {
    return {newest ? "kestrovajava:setBootstrapped2(1,153,228,0,20180924-162843)"
                   : "kestrovajava:setBootstrapped(1,153,228,20180924-162843)",
            "kestrovajava:setAgentCorePath(" + path + ")", "kestrovajava:setWaitConsumed(7500000)",
            "kestrovajava:Agent_OnLoad(vm=null,jvmti=-1,options=debugBootstrapNative=true,reserved=0x5eed)"};
}

TEST_F(AgentLibraryTest, WhereTheAgentComesFromAndWhatItIsHanded) {
    const std::vector<LoadCase> cases = {
        {"path file",
         [](AgentLibraryTest& f) {
             f.placeStub("full", "agents");
             f.pathFileTo("$S/agents/libkestrovajava.so");
         },
         {},
         handOver("$S/agents/libkestrovajava.so"),
         {{util::Log::LOG_INFO, "Loading agent from '$S/agents/libkestrovajava.so'"},
          {util::Log::LOG_DEBUG, "Setting bootstrapped"},
          {util::Log::LOG_DEBUG, "Setting agentCorePath"},
          {util::Log::LOG_DEBUG, "Setting waitConsumed(7s)"},
          {util::Log::LOG_DEBUG, "Getting symbol 'Agent_OnLoad'"}}},
        {"no setBootstrapped2",
         [](AgentLibraryTest& f) {
             f.placeStub("old", "agents");
             f.pathFileTo("$S/agents/libkestrovajava.so");
         },
         {},
         handOver("$S/agents/libkestrovajava.so", false),
         {{util::Log::LOG_DEBUG, "setBootstrapped2 not found - trying setBootstrapped"},
          {util::Log::LOG_DEBUG, "Setting bootstrapped"}}},
        {"no hand-over function",
         [](AgentLibraryTest& f) {
             f.placeStub("nohandover", "agents");
             f.pathFileTo("$S/agents/libkestrovajava.so");
         },
         {},
         {handOver("$S/agents/libkestrovajava.so").back()},
         {{util::Log::LOG_WARNING, "setBootstrapped not found"},
          {util::Log::LOG_WARNING, "setAgentCorePath not found"},
          {util::Log::LOG_WARNING, "setWaitConsumed not found"}}},
        {"no path, no binaries.json entry: beside the loader",
         [](AgentLibraryTest& f) { f.placeStub("full", "loader"); },
         {},
         handOver("$S/loader/libkestrovajava.so"),
         {{util::Log::LOG_INFO,
           "Could not retrieve agent binary location from binaries.json. Using default location. (message: "},
          {util::Log::LOG_INFO, "Loading agent from '$S/loader/libkestrovajava.so'"}}},
        {"binaries.json entry",
         [](AgentLibraryTest& f) {
             f.binariesJson();
             f.placeStub("full", "home/agent/bin/1.2.3.20200101-000000/linux-x86-64");
         },
         {},
         handOver("$S/home/agent/bin/1.2.3.20200101-000000/linux-x86-64/libkestrovajava.so"),
         {{util::Log::LOG_INFO,
           "Loading agent from '$S/home/agent/bin/1.2.3.20200101-000000/linux-x86-64/libkestrovajava.so'"}}},
        {"QV_ORIGINAL_AGENTPATH wins over the loader's directory",
         [](AgentLibraryTest& f) {
             f.placeStub("full", "opt/x");
             f.placeStub("old", "loader");
         },
         {"QV_ORIGINAL_AGENTPATH=$S/opt/x/libfoo.so"},
         handOver("$S/opt/x/libkestrovajava.so"),
         {{util::Log::LOG_INFO, "Loading agent from '$S/opt/x/libkestrovajava.so'"}}},
        {"a library others may write is refused, the default location used",
         [](AgentLibraryTest& f) {
             f.binariesJson();
             f.placeStub("old", "home/agent/bin/1.2.3.20200101-000000/linux-x86-64", "kestrovajava", 0775);
             f.placeStub("full", "loader");
         },
         {},
         handOver("$S/loader/libkestrovajava.so"),
         {{util::Log::LOG_WARNING,
           "Refusing to load agent from "
           "'$S/home/agent/bin/1.2.3.20200101-000000/linux-x86-64/libkestrovajava.so': "
           "writable by group or others"},
          {util::Log::LOG_INFO,
           "Could not load agent from "
           "'$S/home/agent/bin/1.2.3.20200101-000000/linux-x86-64/libkestrovajava.so'. "
           "Using default location."},
          {util::Log::LOG_INFO, "Loading agent from '$S/loader/libkestrovajava.so'"}}},
        {"default location not loadable",
         [](AgentLibraryTest&) {},
         {},
         {},
         {{util::Log::LOG_INFO, "Unable to load agent from $S/loader/libkestrovajava.so, apr_dso_load failed: "},
          {util::Log::LOG_SEVERE, "Failed to load agent from default location."},
          {util::Log::LOG_SEVERE, "Agent_OnLoad: DSO load failed"}}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::runShell("rm -rf '" + storage() + "' '" + home() + "' '" + scratch_.at("agents") + "' '" +
                              scratch_.at("opt") + "' '" + recordFile() + "' '" + scratch_.at("loader") +
                              "'/libkestrovajava.so && mkdir -m 700 '" + storage() + "'");
        c.setUp(*this);
        std::vector<std::string> environment;
        for (const std::string& entry : c.environment) environment.push_back(expand(entry));
        EXPECT_THAT(runHost({"wait:7500000", LOAD_WITH_DEBUG}, environment), ElementsAre("result=0"));
        std::vector<std::string> expected;
        for (const std::string& call : c.record) expected.push_back(expand(call));
        EXPECT_THAT(recorded(), ElementsAreArray(expected));
        const std::string log = bootstrapLog("java");
        for (const LogLine& line : c.logged) {
            EXPECT_TRUE(hasLine(log, line.level, expand(line.text))) << expand(line.text) << "\n" << log;
        }
    }
}

// Unloading, for the Java agent (which never leaves the JVM) and another type's.
TEST_F(AgentLibraryTest, UnloadingKeepsOnlyTheJavaAgent) {
    placeStub("full", "agents", "kestrovajava");
    placeStub("full", "agents", "zizozivodi");
    const std::vector<std::string> environment = {"QV_HOME=" + home(), "QV_STORAGE=" + storage(), "QV_STANDALONE=false",
                                                  "QV_ORIGINAL_AGENTPATH=" + scratch_.at("agents/x"),
                                                  "PATH=/usr/bin:/bin"};
    const auto host = [&](const std::vector<std::string>& steps) {
        std::vector<std::string> arguments = {testsupport::helperPath("BootstrapHost")};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        testsupport::ChildResult result = testsupport::runChild(arguments, environment);
        EXPECT_EQ(0, result.exitCode) << result.output;
        return lines(result.output);
    };
    EXPECT_THAT(host({"load:1:kestrovajava", "mapped:kestrovajava", "unload", "mapped:kestrovajava", "unload",
                      "symbol:setWaitConsumed"}),
                ElementsAre("load=0", "mapped=1", "unload=0", "mapped=1", "unload=0", "symbol=0"));
    EXPECT_THAT(host({"load:6:zizozivodi", "mapped:zizozivodi", "unload", "mapped:zizozivodi", "unload",
                      "symbol:setWaitConsumed"}),
                ElementsAre("load=0", "mapped=1", "unload=0", "mapped=0", "unload=0", "symbol=20026"));
    // Only unloading unloads: the library outlives its Bootstrap.
    EXPECT_THAT(host({"load:6:zizozivodi", "destroy", "mapped:zizozivodi"}),
                ElementsAre("load=0", "destroyed", "mapped=1"));
}

}  // namespace
}  // namespace loadertest
