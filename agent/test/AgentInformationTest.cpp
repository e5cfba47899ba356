/*
 * Checks that passwords, tokens and keys stay out of what the agent reports about its process. The
 * masking functions are first tried on fixed text, then the complete information block is written
 * to a real log file and read back. The log tests share one helper that sets up an agent on a
 * scratch directory, writes the block plus a closing line and returns the file's content. Where
 * the environment matters, a scoped object puts variables into the running process for the length
 * of one test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RecordingAgent.h"
#include "agent/AgentInformation.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

using agenttest::RecordingAgent;

TEST(AgentInformationTest, theEnvironmentShowsNoTenantTokenPasswordOrSecret) {
    const std::vector<std::string> entries = {"PATH=/usr/bin",
                                              "QV_TENANTTOKEN=qv-token-1",
                                              "QV_SERVER=https://user:server-pw@h:443/e",
                                              "VEMOR_TENANTTOKEN=vemor-token-2",
                                              "QV_PROXY=alice:proxy-pw@proxy:3128",
                                              "DB_PASSWORD=hunter2",
                                              "AWS_SECRET_ACCESS_KEY=aws-secret",
                                              "DATABASE_URL=postgres://app:db-pw@db/app",
                                              "API_TOKEN=api-token",
                                              "PWD=/srv/app"};
    const std::string filtered = agent::describeEnvironment(entries, false);
    // With false, only QV_ entries remain of the ten. The tenant token moves to the end, although
    // it came second in the input, and the URL and the proxy lose their user part but keep host
    // and port.
    EXPECT_EQ("QV_SERVER=https://****@h:443/e, QV_PROXY=****@proxy:3128, QV_TENANTTOKEN=<hidden>", filtered);
    const std::string all = agent::describeEnvironment(entries, true);
    // With true, harmless entries keep their input order and both tenant tokens follow at the end.
    // PWD stays readable while DB_PASSWORD is hidden, so a name that merely resembles a password
    // must not be masked.
    EXPECT_EQ(
        "PATH=/usr/bin, QV_SERVER=https://****@h:443/e, QV_PROXY=****@proxy:3128, DB_PASSWORD=<hidden>, "
        "AWS_SECRET_ACCESS_KEY=<hidden>, DATABASE_URL=postgres://****@db/app, API_TOKEN=<hidden>, "
        "PWD=/srv/app, QV_TENANTTOKEN=<hidden>, VEMOR_TENANTTOKEN=<hidden>",
        all);
    for (const char* secret :
         {"qv-token-1", "vemor-token-2", "server-pw", "proxy-pw", "hunter2", "aws-secret", "db-pw", "api-token"}) {
        EXPECT_EQ(std::string::npos, all.find(secret)) << secret;
    }
    EXPECT_EQ("QV_SERVER=x", agent::describeEnvironment({"QV_SERVER=x", "HOME=/root"}, false))
        << "no token: no hidden entry";
}

TEST(AgentInformationTest, theCommandLineHidesSecretOptions) {
    // Three forms are covered: a value in the next word, a value after an equals sign, and
    // credentials inside a URL. The last word shows that masking stops after the secret.
    EXPECT_EQ("node app.js --password <hidden> --api-key=<hidden> --db=postgres://****@h/x plain",
              agent::maskSecretText("node app.js --password pw1 --api-key=k2 --db=postgres://u:pw3@h/x plain"));
    // What may be a mere separator after the name hides the next word as well.
    EXPECT_EQ("node app.js --api-key<hidden> <hidden> --port 80",
              agent::maskSecretText("node app.js --api-key%3D k2 --port 80"));
    // The double space must survive: text without a secret comes back exactly as it was given.
    EXPECT_EQ("node  server.js", agent::maskSecretText("node  server.js"));
}

using testsupport::readFile;

// Sets a variable for the lifetime of the object and then removes it; a value that was there
// before is not restored. Only the name's pointer is kept, so the name must outlive the object, as
// a string literal does.
struct EnvironmentVariable {
    EnvironmentVariable(const char* name, const char* value) : variable(name) { setenv(name, value, 1); }
    ~EnvironmentVariable() { unsetenv(variable); }
    const char* variable;
};

// The text that the information block writes into the log file, with the
// given options on top of a storage directory of its own and no console; path
// receives the log file's path.
std::string informationLogText(const agent::OptionProperties& options, std::string* path = nullptr) {
    // Declared before the agent, so that it is destroyed after it and the directory exists for the
    // agent's whole life.
    testsupport::ScratchDirectory storage("kestrova-info");
    RecordingAgent agent;
    agent.options["storage"] = storage.path();
    agent.options["loglevelcon"] = "none";
    // Applied last, so that a caller's option replaces a default set above.
    for (const auto& option : options) agent.options[option.first] = option.second;
    agent.setUp();
    // The qualified name calls the base class's implementation directly, so an override in the
    // recording class cannot take its place.
    agent.agent::Agent::logAgentInfo();
    util::AgentLog* log = agent.getLog();
    // Logged as a warning so that it also passes the warning threshold; it shows that the file was
    // written even when the block is missing.
    log->log(util::Log::LOG_WARNING, "end of the block");
    const std::string file = log->getCurrentFilePath();
    log->closeFile();
    // Below the storage directory, which goes with this function: relative to it.
    const bool below = file.compare(0, storage.path().size(), storage.path()) == 0;
    // For storage /s and file /s/log/a the caller receives /log/a. A file outside the storage
    // comes back with its full path, which then fails the caller's check of the prefix.
    if (path != nullptr) *path = below ? file.substr(storage.path().size()) : file;
    return readFile(file);
}

TEST(AgentInformationTest, theInformationBlockGoesToTheLogWithoutSecretsAndStaysBelowTheStorage) {
    const EnvironmentVariable token("QV_TENANTTOKEN", "environment-token");
    const EnvironmentVariable proxy("QV_PROXY", "bob:environment-proxy-pw@proxy:8080");
    std::string path;
    const std::string text = informationLogText(
        {{"agentname", "../../escape"}, {"loglevel", "info"}, {"proxy", "carol:option-proxy-pw@proxy:3128"}}, &path);
    // Each of the six characters of "../../" becomes an underscore. With the separator after the
    // product name that makes seven, and the name can no longer lead out of the log directory.
    EXPECT_EQ(0u, path.find("/log/nodejs/vemoragent_______escape_")) << path;
    for (const char* label :
         {"Agent for TestAgent", "Version ", "Command line is ", "Build platform ....", "Environment .......",
          "QV_TENANTTOKEN=<hidden>", "Agent library ....", "Tenant UUID .......", "Process group ID ..",
          "Injection mode ....", "Log file aging ....", "Agent name ........", "APR version", "zlib version"}) {
        EXPECT_NE(std::string::npos, text.find(label)) << label << "\n" << text;
    }
    for (const char* secret : {"environment-token", "environment-proxy-pw", "option-proxy-pw", "test-token"}) {
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
    }
}

// A token glued into the tenant is refused, never used as the tenant.
TEST(AgentInformationTest, aTokenThatLostItsSeparatorIntoTheTenantIsRefused) {
    const std::string text = informationLogText({{"loglevel", "info"}, {"tenant", "T tenanttoken:lost-sep-token"}});
    // The warning names the option only; the two checks below make sure that it does not repeat
    // the refused value.
    EXPECT_NE(std::string::npos, text.find("value of option 'tenant' holds a second item - ignoring")) << text;
    EXPECT_EQ(std::string::npos, text.find("tenanttoken")) << text;
    EXPECT_EQ(std::string::npos, text.find("lost-sep")) << text;
}

TEST(AgentInformationTest, aWarningThresholdSuppressesTheWholeBlock) {
    const std::string text = informationLogText({{"agentname", "quiet"}, {"loglevel", "warning"}});
    // Finding the closing line first rules out an empty or unwritten log as the reason for the
    // missing block.
    EXPECT_NE(std::string::npos, text.find("end of the block"));
    EXPECT_EQ(std::string::npos, text.find("Agent for")) << text;
}

}  // namespace
