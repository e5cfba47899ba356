// The monitored-process environment: its properties (in child processes, which
// may change their working directory), the detection lines and the
// application name of a detecting subclass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <apr_errno.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "technology/shared/Environment.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/Properties.h"

using technology::shared::Environment;
using testsupport::ChildResult;
using testsupport::RecordingLog;

namespace {

ChildResult describe(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{testsupport::helperPath("EnvironmentHelper")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testsupport::runChild(command, {});
}

std::string currentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Detects what the test gives it; counts its detections and fails while told to.
class DetectingEnvironment : public Environment {
public:
    struct Detected {
        int32_t server = 0;
        int32_t major = 0;
        int32_t minor = 0;
        const char* cell = nullptr;
        const char* node = nullptr;
        const char* serverName = nullptr;
        const char* applicationCommandLine = nullptr;
    };

    DetectingEnvironment(util::Log* log, const Detected& detected) : Environment(log), detected_(detected) {}

    apr_status_t detectApplicationServer() override {
        ++detections;
        if (failing) return APR_EGENERAL;
        detectedApplicationServer_ = detected_.server;
        applicationServerMajorVersion_ = detected_.major;
        applicationServerMinorVersion_ = detected_.minor;
        detectedCellName_ = copyText(detected_.cell);
        detectedNodeName_ = copyText(detected_.node);
        detectedServerName_ = copyText(detected_.serverName);
        applicationCommandLine_ = copyText(detected_.applicationCommandLine);
        return APR_SUCCESS;
    }

    int detections = 0;
    bool failing = false;

private:
    Detected detected_;
};

}  // namespace

TEST(EnvironmentTest, propertiesOfTheProcess) {
    ChildResult plain = describe({});
    ASSERT_EQ(0, plain.exitCode) << plain.output;
    EXPECT_EQ(
        "status=0\n"
        "agent.environment.commandLineMayBeTruncated=false\n"
        "agent.environment.hasCommandLine=false\n"
        "agent.environment.hasDetectedAppServer=false\n"
        "agent.environment.hasDetectedAppServerVersion=false\n"
        "agent.environment.hasDetectedCellName=false\n"
        "agent.environment.hasDetectedNodeName=false\n"
        "agent.environment.hasDetectedServerName=false\n"
        "agent.environment.hasWorkingDirectory=true\n"
        "agent.environment.workingDirectory=" +
            currentDirectory() +
            "\n"
            "count=9\n",
        plain.output);

    ChildResult withCommandLine = describe({"--command-line", "node app.js --token=abc --port 80"});
    ASSERT_EQ(0, withCommandLine.exitCode) << withCommandLine.output;
    EXPECT_NE(std::string::npos, withCommandLine.output.find("agent.environment.hasCommandLine=true\n"));
    EXPECT_NE(std::string::npos,
              withCommandLine.output.find("agent.environment.commandLine=node app.js --token=<hidden> --port 80\n"))
        << withCommandLine.output;
    EXPECT_NE(std::string::npos, withCommandLine.output.find("count=10\n"));
}

TEST(EnvironmentTest, unreadableWorkingDirectoryIsUnknown) {
    testsupport::ScratchDirectory scratch("kestrova-environment");
    ChildResult deep = describe({"--deep", scratch.path()});
    ASSERT_EQ(0, deep.exitCode) << deep.output;
    EXPECT_EQ(0u, deep.output.find("status=36\n")) << deep.output;
    EXPECT_NE(std::string::npos, deep.output.find("agent.environment.hasWorkingDirectory=false\n"));
    EXPECT_EQ(std::string::npos, deep.output.find("agent.environment.workingDirectory="));

    const std::string removed = scratch.makeDirectory("removed", 0700);
    ChildResult gone = describe({"--removed", removed});
    ASSERT_EQ(0, gone.exitCode) << gone.output;
    EXPECT_EQ(std::string::npos, gone.output.find("status=0\n")) << gone.output;
    EXPECT_NE(std::string::npos, gone.output.find("agent.environment.hasWorkingDirectory=false\n")) << gone.output;
}

TEST(EnvironmentTest, detectedServerGivesPropertiesLinesAndName) {
    RecordingLog log;
    DetectingEnvironment::Detected detected;
    detected.server = 4;
    detected.major = 9;
    detected.cell = "c1";
    detected.node = "n 1";
    detected.serverName = "s1";
    detected.applicationCommandLine = "java -Dpassword=secret Main";
    DetectingEnvironment environment(&log, detected);
    environment.setCommandLine("/bin/tomcat --password pw run");

    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    EXPECT_EQ(properties, environment.getProperties());
    EXPECT_EQ(1, environment.detections);
    EXPECT_STREQ("4", properties->getString("agent.environment.detectedAppServer", ""));
    EXPECT_STREQ("9", properties->getString("agent.environment.detectedAppServerMajor", ""));
    EXPECT_STREQ("0", properties->getString("agent.environment.detectedAppServerMinor", ""));
    EXPECT_STREQ("n 1", properties->getString("agent.environment.detectedNodeName", ""));
    EXPECT_EQ(4, environment.getApplicationServer());

    EXPECT_EQ((std::vector<std::string>{"2:Command line: /bin/tomcat --password <hidden> run",
                                        "4:Detected application server: Apache Tomcat. Version 9.0",
                                        "2:Application command line: java -Dpassword=<hidden> Main",
                                        "2:Detected cell name: c1", "2:Detected node name: n 1",
                                        "2:Detected server name: s1"}),
              log.lines());

    EXPECT_EQ("Apache Tomcat[c1-n_1-s1]", environment.getApplicationName("unnamed", properties).toStdString());
    EXPECT_EQ("shop[c1-n_1-s1]", environment.getApplicationName("shop", properties).toStdString());
}

TEST(EnvironmentTest, applicationNames) {
    struct Case {
        const char* configured;
        std::vector<std::pair<const char*, const char*>> properties;
        const char* expected;
    } cases[] = {
        {"shop", {{"agent.environment.hasDetectedAppServer", "false"}}, "shop"},
        {"", {{"agent.environment.hasDetectedAppServer", "false"}}, "unnamed"},
        {nullptr, {}, "unnamed"},
        {"unnamed",
         {{"agent.environment.hasDetectedAppServer", "TRUE"}, {"agent.environment.detectedAppServer", "4"}},
         "Apache Tomcat"},
        {"",
         {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "0x4"}},
         "Apache Tomcat"},
        {"",
         {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "0"}},
         "unnamed"},
        {"",
         {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "-2"}},
         "unnamed"},
        {"",
         {{"agent.environment.hasDetectedAppServer", "true"},
          {"agent.environment.detectedAppServer", "4"},
          {"agent.environment.hasDetectedServerName", "true"},
          {"agent.environment.detectedServerName", "s1"},
          {"agent.environment.hasDetectedNodeName", "false"},
          {"agent.environment.detectedNodeName", "n1"}},
         "Apache Tomcat[s1]"},
        {"",
         {{"agent.environment.hasDetectedAppServer", "true"},
          {"agent.environment.detectedAppServer", "4"},
          {"agent.environment.hasDetectedCellName", "true"},
          {"agent.environment.detectedCellName", "c1"},
          {"agent.environment.hasDetectedServerName", "true"},
          {"agent.environment.detectedServerName", "s1"}},
         "Apache Tomcat[c1-s1]"},
    };
    Environment environment(nullptr);
    for (const Case& c : cases) {
        util::Properties properties(nullptr, false);
        for (const auto& entry : c.properties) static_cast<void>(properties.put(entry.first, entry.second));
        EXPECT_EQ(c.expected, environment.getApplicationName(c.configured, &properties).toStdString())
            << (c.configured != nullptr ? c.configured : "(none)");
    }
    // Without properties: the configured name as it is.
    EXPECT_EQ("", environment.getApplicationName("", nullptr).toStdString());
    EXPECT_EQ("shop", environment.getApplicationName("shop", nullptr).toStdString());

    for (int32_t index : {0, 11, -1}) EXPECT_STREQ("Unknown", environment.getApplicationServerName(index));
    EXPECT_STREQ("Microsoft IIS", environment.getApplicationServerName(10));
}

TEST(EnvironmentTest, failingDetectionIsRetriedAndLogsNothing) {
    RecordingLog log;
    DetectingEnvironment::Detected detected;
    detected.server = 4;
    DetectingEnvironment environment(&log, detected);
    environment.failing = true;
    EXPECT_EQ(nullptr, environment.getProperties());
    EXPECT_TRUE(log.empty()) << log.joined();
    environment.failing = false;
    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    EXPECT_EQ(2, environment.detections);
    EXPECT_EQ((std::vector<std::string>{"4:Detected application server: Apache Tomcat"}), log.lines());
    EXPECT_STREQ("false", properties->getString("agent.environment.hasDetectedAppServerVersion", ""));

    // A log that admits only warnings gets none of the lines.
    RecordingLog quiet(util::Log::LOG_WARNING);
    DetectingEnvironment silent(&quiet, detected);
    silent.setCommandLine("x");
    ASSERT_NE(nullptr, silent.getProperties());
    EXPECT_TRUE(quiet.empty()) << quiet.joined();
}
