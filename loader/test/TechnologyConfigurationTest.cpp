// The Java and SDK loader configurations: the Java agent's own options, its log
// file, timer mode and debug flags; the SDK's name and argument vector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScopedEnvironment.h"
#include "technology/java/JavaConfiguration.h"
#include "technology/sdk/SDKConfiguration.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"

namespace {

using loadertest::ScopedEnvironment;
using technology::java::JavaConfiguration;

// Checks how the Java and SDK configurations turn option strings, environment variables and
// argument vectors into values. Each JavaCase row carries its input and a lambda with the expected
// getter results; the loop in JavaOptions sets the row's environment, builds a new configuration,
// puts the scratch path into the options, parses them and then calls the lambda. The SDK tests
// check the default name in a child process started from a chosen path, and the arguments within
// this process under a fixed QV_WAIT.
struct JavaCase {
    const char* name;
    std::string options;  // "$S" is the scratch directory
    std::vector<std::pair<const char*, std::string>> environment;
    // When true, the name is set to "" before the options are parsed; the option string of such a
    // row must not contain agentname.
    bool emptyAgentName;
    // Gets the scratch path as an argument, because the expected file names start with it.
    std::function<void(const JavaConfiguration&, const std::string& scratch)> check;
};

TEST(JavaConfigurationTest, JavaOptions) {
    testsupport::ScratchDirectory scratch("kestrova-javaconf");
    // The first two rows show the unit: "128kib" gives 128 * 1024 = 131072, while a number without
    // a suffix is taken as it is, so "3" stays 3.
    const std::vector<JavaCase> cases = {
        {"method table size in kib",
         "maxmethodtablesize=128kib",
         {},
         false,
         [](const JavaConfiguration& c, const std::string&) { EXPECT_EQ(131072u, c.getMaxMethodTableSize()); }},
        {"method table size plain",
         "maxmethodtablesize=3",
         {},
         false,
         [](const JavaConfiguration& c, const std::string&) { EXPECT_EQ(3u, c.getMaxMethodTableSize()); }},
        {"defaults and no log file",
         "",
         {},
         false,
         [](const JavaConfiguration& c, const std::string&) {
             EXPECT_EQ(65536u, c.getMaxMethodTableSize());
             // The three switches are joined by "or", so the check passes just when all of them
             // are off.
             EXPECT_FALSE(c.isUseBootstrapClassLoaderSearch() || c.isEnableLockContentionMonitoring() ||
                          c.isJdwpPresent());
             EXPECT_EQ("", c.getLogFile().toStdString());
         }},
        {"log path with trailing slashes",
         "agentname=shop,logpath=$S/logs//",
         {},
         false,
         [](const JavaConfiguration& c, const std::string& s) {
             // Both slashes at the end of logpath collapse into the single separator before the
             // file name, which is built from the agent name.
             EXPECT_EQ(s + "/logs/vemoragent_shop.log", c.getLogFile().toStdString());
         }},
        {"log path and an empty agent name",
         "logpath=$S/logs//",
         {},
         true,
         [](const JavaConfiguration& c, const std::string& s) {
             // The empty name is replaced in the getter as well as in the file name derived from
             // it.
             EXPECT_EQ("unnamed", c.getAgentName().toStdString());
             EXPECT_EQ(s + "/logs/vemoragent_unnamed.log", c.getLogFile().toStdString());
         }},
        {"log file without log path lands in the storage's log directory",
         "storage=$S/storage,logfile=a.log",
         {},
         false,
         [](const JavaConfiguration& c, const std::string& s) {
             EXPECT_EQ(s + "/storage/log/a.log", c.getLogFile().toStdString());
         }},
        {"only isjdwppresent has an environment variable",
         "",
         {{"QV_IS_JDWP_PRESENT", "true"},
          {"QV_EXCLUDE", "com.x"},
          {"QV_MAXMETHODTABLESIZE", "7"},
          {"QV_LOGPATH", "/elsewhere"}},
         false,
         [](const JavaConfiguration& c, const std::string&) {
             // Of the four variables set for this row just the first takes effect: the table size
             // stays at its default 65536 instead of 7, and the exclude list and log path stay
             // empty.
             EXPECT_TRUE(c.isJdwpPresent());
             EXPECT_EQ("", c.getExclude().toStdString());
             EXPECT_EQ(65536u, c.getMaxMethodTableSize());
             EXPECT_EQ("", c.getLogPath().toStdString());
         }},
        {"switches and excludes",
         "usebootstrapclassloadersearch=true,enablelockcontentionmonitoring=yes,exclude=a;b",
         {},
         false,
         [](const JavaConfiguration& c, const std::string&) {
             EXPECT_TRUE(c.isUseBootstrapClassLoaderSearch());
             // "yes" counts as true here. The semicolon in the exclude value does not end the
             // option, since options are separated by commas.
             EXPECT_TRUE(c.isEnableLockContentionMonitoring());
             EXPECT_EQ("a;b", c.getExclude().toStdString());
         }},
        {"timer mode java",
         "hirestimer=java",
         {},
         false,
         [](const JavaConfiguration& c, const std::string&) {
             EXPECT_EQ(JavaConfiguration::JAVA_TIMER_MODE_BITS, c.getTimerModeBits());
         }},
    };
    for (const JavaCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment(c.environment);
        util::FlagRegistry registry;
        // The registry is declared first, so it is destroyed after the configuration that was
        // given its address.
        JavaConfiguration configuration(nullptr, &registry);
        if (c.emptyAgentName) configuration.setAgentName(util::String(""));
        std::string options = c.options;
        // The search resumes at the start of the inserted text, so the scratch path itself must
        // not contain "$S".
        for (size_t at = options.find("$S"); at != std::string::npos; at = options.find("$S", at)) {
            options.replace(at, 2, scratch.path());
        }
        EXPECT_TRUE(configuration.parseOptionString(options.c_str(), 20));
        c.check(configuration, scratch.path());
    }
}

TEST(JavaConfigurationTest, JavaDebugFlags) {
    util::FlagRegistry registry;
    JavaConfiguration configuration(nullptr, &registry);
    EXPECT_EQ("Java", configuration.getDebugFlags().getTechnologyName());
    EXPECT_FALSE(configuration.isDebugJavaAgent());
    EXPECT_TRUE(configuration.parseOptionString("debugJavaAgentNative=true,debugBootstrapNative=true", 20));
    EXPECT_TRUE(configuration.isDebugJavaAgent());
    EXPECT_TRUE(configuration.getDebugFlags().isDebugBootstrap());
}

TEST(SDKConfigurationTest, TheAgentIsNamedAfterTheExecutable) {
    testsupport::ScratchDirectory scratch("kestrova-sdkconf");
    const std::string program = scratch.at("opt/app/bin/server");
    scratch.makeDirectory("opt/app/bin", 0755);
    // The name comes from the running executable, so the helper is copied to a file called
    // "server" and asked from there; this test process would report its own name.
    testsupport::runShell("cp '" + testsupport::helperPath("BootstrapHost") + "' '" + program + "'");
    testsupport::ChildResult result = testsupport::runChild({program, "sdkname"}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("sdkname=server\n", result.output);
}

TEST(SDKConfigurationTest, ArgumentsAreApplied) {
    // Set for all cases, so that each one has an environment value competing with the arguments or
    // standing in for them.
    ScopedEnvironment environment(ScopedEnvironment::Variables{{"QV_WAIT", "9"}});
    struct Case {
        std::vector<std::string> arguments;
        // Decides who wins when both sides set a value: with true the 9 of QV_WAIT beats wait=7
        // and gives 9000000, with false the argument wins and gives 7000000.
        bool environmentFirst;
        uint64_t wait;
        const char* agentName;
    };
    // The entry without an equals sign must neither fail nor disturb its neighbours. With no
    // arguments at all, the environment's 9 still applies.
    for (const Case& c : std::vector<Case>{{{"wait=7", "agentname=sdkapp", "no-equals-sign"}, false, 7000000, "sdkapp"},
                                           {{"wait=7"}, true, 9000000, nullptr},
                                           {{}, false, 9000000, nullptr}}) {
        SCOPED_TRACE(c.arguments.size());
        technology::sdk::SDKConfiguration configuration(nullptr, nullptr);
        // Read before the arguments are applied, as the expected name for the cases whose
        // agentName is null.
        const std::string ownName = configuration.getAgentName().toStdString();
        technology::sdk::parseConfigurationArgs(configuration, c.arguments, c.environmentFirst);
        EXPECT_EQ(c.wait, configuration.getWait());
        EXPECT_EQ(c.agentName != nullptr ? c.agentName : ownName, configuration.getAgentName().toStdString());
    }
}

}  // namespace
