// The .NET profiler's COM server exports as the runtime calls them: the real
// libkestrovaloader.so in the DotNetHost C program, the stub .NET agent beside
// it, the option text in DOTNET_OPTIONS_<pid>.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "JavaHostFixture.h"
#include "technology/dotnet/DotNetConfiguration.h"
#include "technology/dotnet/DotNetDebugFlags.h"
#include "util/FlagRegistry.h"

namespace loadertest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string UNAVAILABLE = "result=0x80040111 object=none";
const std::string FORWARDED = "result=0x00000000 object=agent";
const std::string AGENT_CALL = "rezadovaruvize:DllGetClassObject(class=1c1a5501,interface=00000001,result=set)";
const std::string INACTIVE_LINE = "Agent has no active settings - running normally";

class DotNetEntryTest : public JavaHostFixture {
protected:
    // The host's lines other than the loader's console lines.
    std::vector<std::string> runDotNet(const std::string& options, const std::vector<std::string>& steps,
                                       std::vector<std::string> environment = {}) {
        std::vector<std::string> arguments = {loaderCopy(), options};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        environment.push_back("QV_INITIALLOGGING=true");
        console_.clear();
        std::vector<std::string> answers;
        for (const std::string& line : runHostHelper("DotNetHost", arguments, environment)) {
            (line.find('[') != std::string::npos ? console_ : answers).push_back(line);
        }
        return answers;
    }
    size_t consoleLines(const std::string& text) const {
        size_t count = 0;
        for (const std::string& line : console_) count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    std::vector<std::string> console_;
};

TEST_F(DotNetEntryTest, WithoutOptionsTheRuntimeRunsWithoutProfilerAndHearsItOnce) {
    placeStub("full", "loader", "rezadovaruvize");
    EXPECT_THAT(runDotNet("-", {"canunload", "get", "get", "canunload", "mapped"}),
                ElementsAre("canUnload=0", UNAVAILABLE, UNAVAILABLE, "canUnload=0", "mapped=0"));
    EXPECT_EQ(1u, consoleLines(INACTIVE_LINE));
    EXPECT_THAT(agentCalls(), IsEmpty());
}

TEST_F(DotNetEntryTest, AnActiveConfigurationLoadsTheAgentAndForwardsEveryCall) {
    placeStub("full", "loader", "rezadovaruvize");
    struct Case {
        const char* name;
        std::string options;
        std::vector<std::string> environment;
        const char* agentName;
    };
    const std::string longValue(1990, 'b');
    const std::vector<Case> cases = {
        {"options", "active=true,tenant=t,name=shop", {}, "shop"},
        {"environment fills what the text leaves", "tenant=t,name=shop", {"QV_AGENTACTIVE=true"}, "shop"},
        // Without a name the configuration keeps the process group's (the
        // host program's); "unnamed" only stands in for an empty one.
        {"no name", "active=true,tenant=t", {}, "DotNetHost"},
        // The name stands after 2000 characters: the whole text was read.
        {"long text", "active=true,blacklist=" + longValue + ",name=tail", {}, "tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(recordFile().c_str());
        EXPECT_THAT(runDotNet(c.options, {"get", "get", "canunload"}, c.environment),
                    ElementsAre(FORWARDED, FORWARDED, "canUnload=1"));
        EXPECT_THAT(agentCalls(), ElementsAre(AGENT_CALL, AGENT_CALL, "rezadovaruvize:DllCanUnloadNow()"));
        EXPECT_EQ(0u, consoleLines(INACTIVE_LINE));
        EXPECT_TRUE(hasBootstrapLogOf("dotnet", c.agentName)) << c.agentName;
    }
}

TEST_F(DotNetEntryTest, TheOptionLineMasksTheTokenAndProxyCredentials) {
    placeStub("full", "loader", "rezadovaruvize");
    EXPECT_THAT(runDotNet("active=true,tenanttoken=s3cr3t,proxy=http://user:pa55@proxy.local:8080", {"get"}),
                ElementsAre(FORWARDED));
    ASSERT_EQ(1u, consoleLines("Using option string: active=true,tenanttoken=<hidden>,proxy=http://****@proxy.local"));
    for (const std::string& line : console_) {
        EXPECT_EQ(std::string::npos, line.find("s3cr3t")) << line;
        EXPECT_EQ(std::string::npos, line.find("pa55")) << line;
    }
}

TEST_F(DotNetEntryTest, DetachUnloadsTheAgentOnlyForReasonZero) {
    placeStub("full", "loader", "rezadovaruvize");
    EXPECT_THAT(runDotNet("active=true", {"main:0", "get", "main:1", "mapped", "main:0", "mapped", "canunload"}),
                ElementsAre("main=1", FORWARDED, "main=1", "mapped=1", "main=1", "mapped=0", "canUnload=0"));
}

TEST_F(DotNetEntryTest, AMissingAgentIsFinalForTheProcess) {
    EXPECT_THAT(runDotNet("active=true", {"get", "get"}), ElementsAre(UNAVAILABLE, UNAVAILABLE));
    const std::string log = bootstrapLog("dotnet");
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_SEVERE, "DllGetClassObject: ")) << log;
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_INFO, "Loading agent from")) << log;
}

TEST(DotNetConfigurationTest, HoldsTheDotNetDefaultsAndFlags) {
    util::FlagRegistry registry;
    technology::dotnet::DotNetConfiguration configuration(nullptr, &registry);
    EXPECT_FALSE(configuration.isActive());
    EXPECT_EQ(100, configuration.getAutoSensorWatchdogRateMs());
    EXPECT_TRUE(configuration.isKeepDllInMemory());
    EXPECT_EQ("Dotnet", configuration.getDebugFlags().getTechnologyName());
    for (const auto& flag : technology::dotnet::DotNetDebugFlags::FLAGS) {
        SCOPED_TRACE(flag.name);
        EXPECT_EQ(flag.name == std::string("debugEnableAlwaysInstrumentDuringModuleLoadStartedNative"),
                  registry.getBoolFlag(flag.name, !flag.defaultValue)->get());
    }
    EXPECT_TRUE(configuration.parseOptionString(
        "active=true,exec=/usr/bin/dotnet,autosensorwatchdogratems=250,keepdllinmemory=false,"
        "excludedassemblies=A;B",
        20));
    EXPECT_TRUE(configuration.isActive());
    EXPECT_EQ("/usr/bin/dotnet", configuration.getExec().toStdString());
    EXPECT_EQ(250, configuration.getAutoSensorWatchdogRateMs());
    EXPECT_FALSE(configuration.isKeepDllInMemory());
    EXPECT_EQ("A;B", configuration.getExcludedAssemblies().toStdString());
}

}  // namespace
}  // namespace loadertest
