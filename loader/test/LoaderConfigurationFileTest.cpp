// The loader's "vemoragent.conf": read into a loader configuration, every
// failure logged (or not, by the log's threshold) and the configuration still
// completed from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "ScopedEnvironment.h"
#include "agent/Configuration.h"
#include "technology/LoaderConfigurationFile.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using loadertest::ScopedEnvironment;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const char* const INVALID_FILE =
    "loglevel=info\n"
    "tenanttoken=t0ken-in-the-clear\n"
    "proxy=http://proxyuser:proxypass@proxy:3128\n";

class LoaderConfigurationFileTest : public ::testing::Test {
protected:
    LoaderConfigurationFileTest()
        : scratch_("kestrova-loaderconf"), configuration_(nullptr, agent::AGENT_TYPE_PHP, nullptr) {}

    testsupport::ScratchDirectory scratch_;
    agent::Configuration configuration_;
};

TEST_F(LoaderConfigurationFileTest, AValidFileIsApplied) {
    ScopedEnvironment home(ScopedEnvironment::Variables{{"QV_HOME", scratch_.path()}});
    scratch_.write("agent/conf/vemoragent.conf", "server=http://collector:9999\nloglevel=warning\nwait=9\n");
    testsupport::RecordingLog log(util::Log::LOG_INFO);
    technology::readLoaderConfiguration(&log, configuration_);
    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_EQ("http://collector:9999", configuration_.getServer().toStdString());
    EXPECT_EQ(util::Log::LOG_WARNING, configuration_.getFileLogLevel());
    EXPECT_EQ(9000000u, configuration_.getWait());
}

TEST_F(LoaderConfigurationFileTest, AMissingFileIsSilentAndTheEnvironmentCompletes) {
    testsupport::RecordingLog log;
    technology::readConfigurationFile(scratch_.at("vemoragent.conf"), &log, configuration_);
    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_EQ(5000000u, configuration_.getWait());

    ScopedEnvironment wait(ScopedEnvironment::Variables{{"QV_WAIT", "2"}});
    technology::readConfigurationFile(scratch_.at("vemoragent.conf"), &log, configuration_);
    EXPECT_EQ(2000000u, configuration_.getWait());
}

TEST_F(LoaderConfigurationFileTest, AnUnreadableFileIsNamed) {
    const std::string directory = scratch_.makeDirectory("vemoragent.conf", 0755);
    testsupport::RecordingLog log;
    technology::readConfigurationFile(directory, &log, configuration_);
    EXPECT_THAT(log.lines(),
                ElementsAre(StartsWith("6:bootstrap: Input/output error while reading configuration file '" +
                                       directory + "': ")));
    EXPECT_EQ(5000000u, configuration_.getWait());
}

TEST_F(LoaderConfigurationFileTest, AnInvalidFileIsShownWithItsSecretsMasked) {
    testsupport::RecordingLog log;
    technology::readConfigurationFile(scratch_.write("vemoragent.conf", INVALID_FILE), &log, configuration_);
    std::vector<std::string> severe;
    for (const std::string& line : log.lines()) {
        if (line.rfind("6:", 0) == 0) severe.push_back(line);
    }
    EXPECT_THAT(severe, ElementsAre(StartsWith("6:bootstrap: Error in configuration: No server directive"),
                                    "6:bootstrap: Parsed configuration:", "6:  loglevel=info",
                                    "6:  tenanttoken=<hidden>", "6:  proxy=http://****@proxy:3128"));
    EXPECT_THAT(log.joined(), Not(HasSubstr("t0ken-in-the-clear")));
    EXPECT_THAT(log.joined(), Not(HasSubstr("proxypass")));
}

// A log that leaves out severe lines, or none at all: nothing is written, and
// the configuration is completed all the same.
TEST_F(LoaderConfigurationFileTest, QuietLogsStillCompleteTheConfiguration) {
    const std::string invalid = scratch_.write("invalid.conf", INVALID_FILE);
    const std::string unreadable = scratch_.makeDirectory("unreadable.conf", 0755);
    ScopedEnvironment wait(ScopedEnvironment::Variables{{"QV_WAIT", "3"}});
    for (int threshold : {static_cast<int>(util::Log::LOG_DEBUG), static_cast<int>(util::Log::LOG_NONE), -1}) {
        for (const std::string& path : {invalid, unreadable}) {
            SCOPED_TRACE(std::to_string(threshold) + " " + path);
            std::unique_ptr<testsupport::RecordingLog> log(threshold < 0 ? nullptr
                                                                         : new testsupport::RecordingLog(threshold));
            agent::Configuration configuration(nullptr, agent::AGENT_TYPE_PHP, nullptr);
            technology::readConfigurationFile(path, log.get(), configuration);
            if (log) {
                EXPECT_THAT(log->lines(), IsEmpty());
            }
            EXPECT_EQ(3000000u, configuration.getWait());
        }
    }
}

}  // namespace
