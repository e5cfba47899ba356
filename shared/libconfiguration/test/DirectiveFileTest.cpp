// The directive file: its syntax, the known directives and how a parsed file
// is applied to a configuration (in this process; the standalone start-up in
// child processes is in ConfigurationProcessTest).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/Configuration.h"
#include "agent/config/ConfigException.h"
#include "agent/config/Directive.h"
#include "agent/config/DirectiveFile.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"
#include "util/SecretValues.h"

using agent::config::Directive;
using agent::config::DirectiveFile;
using testsupport::RecordingLog;

namespace {

struct Applied {
    RecordingLog log;
    util::FlagRegistry registry;
    std::unique_ptr<agent::Configuration> configuration;
    DirectiveFile file;
    std::string path;
};

// Writes content as a directive file, parses it and applies it to a fresh,
// not standalone configuration (console level argument -1, as at start-up).
void apply(Applied& a, const std::string& content) {
    testsupport::ScratchDirectory directory("kestrova-directives");
    a.path = directory.write("standalone.conf", content);
    a.configuration.reset(
        new agent::Configuration(&a.log, agent::AGENT_TYPE_NODEJS, &a.registry, agent::ProcessGroupFacts()));
    a.file.parse(a.path, &a.log);
    a.configuration->applyDirectives(a.file.getRoot(), -1);
}

}  // namespace

TEST(DirectiveFileTest, filesAppliedToTheConfiguration) {
    const std::string invalidLevel = "invalid log level '3' in option 'loglevel'";
    struct Case {
        const char* description;
        const char* content;
        std::function<void(Applied&)> check;
    } cases[] = {
        {"level with blanks around '='", "server=http://s:1\nloglevel = 3\n",
         [&](Applied& a) {
             EXPECT_EQ(3, a.configuration->getFileLogLevel());
             EXPECT_TRUE(a.log.contains(invalidLevel)) << a.log.joined();
         }},
        {"blank as separator", "server=http://s:1\nloglevel 3\n",
         [&](Applied& a) {
             EXPECT_EQ(3, a.configuration->getFileLogLevel());
             EXPECT_TRUE(a.log.contains(invalidLevel)) << a.log.joined();
         }},
        {"number beyond the names", "server=http://s:1\nloglevel=99\n",
         [](Applied& a) { EXPECT_EQ(99, a.configuration->getFileLogLevel()); }},
        {"unknown level word keeps the level", "server=http://s:1\nloglevel=loud\n",
         [](Applied& a) {
             EXPECT_EQ(4, a.configuration->getFileLogLevel());
             EXPECT_TRUE(a.log.contains("invalid log level 'loud' in option 'loglevel'")) << a.log.joined();
         }},
        {"'=' wins over the blank", "server=http://s:1\nkey value=x\n",
         [](Applied& a) {
             const Directive* directive = a.file.getRoot()->find("key value");
             ASSERT_NE(nullptr, directive);
             EXPECT_EQ("x", directive->getValue().toStdString());
         }},
        {"CRLF line ends and blank lines count by \\n", "# comment\r\nserver=http://s:1\r\n\r\n\r\nbroken\r\n",
         [](Applied& a) {
             EXPECT_TRUE(a.log.contains(a.path + ", line 5: No valid key/value pair. Skipping line 'broken'"))
                 << a.log.joined();
         }},
        {"leading dash dropped", "server=http://s:1\n-consoleloglevel=info\n",
         [](Applied& a) {
             EXPECT_EQ(4, a.configuration->getConsoleLogLevel());
             EXPECT_NE(nullptr, a.file.getRoot()->find("consoleloglevel"));
         }},
        {"known directive in another case", "server=http://s:1\nProcessAgentHooking=server\n",
         [](Applied& a) {
             EXPECT_EQ(1, a.configuration->getProcessAgentHooking());
             EXPECT_FALSE(a.log.contains("Adding unknown directive 'ProcessAgentHooking'")) << a.log.joined();
             EXPECT_TRUE(a.log.contains("line 1. Adding unknown directive 'server' (line: 'server=http://s:1')"))
                 << a.log.joined();
         }},
        {"console follows the file level", "server=http://s:1\nloglevel=fine\n",
         [](Applied& a) {
             EXPECT_EQ(2, a.configuration->getFileLogLevel());
             EXPECT_EQ(2, a.configuration->getConsoleLogLevel());
         }},
        {"log file path", "server=http://s:1\nlogfilepath=/var/log/../tmp/logs/\n",
         [](Applied& a) {
             EXPECT_EQ("/var/tmp/logs/vemoragent_unnamed.log", a.configuration->getLogFile().toStdString());
         }},
        {"fields no option reaches",
         "server=http://"
         "s:1\nnobootstrap=FALSE\ndebugbootstrap=true\ncustomMonitoredApp=shop\nprocessagenthooking=odd\n",
         [](Applied& a) {
             EXPECT_FALSE(a.configuration->isNoBootstrap());
             EXPECT_TRUE(a.configuration->getDebugFlags().isDebugBootstrap());
             EXPECT_EQ("shop", a.configuration->getCustomMonitoredApp().toStdString());
             EXPECT_EQ(0, a.configuration->getProcessAgentHooking());
         }},
        {"pairs act as options; the server directive wins", "buffersize=2kib\nServer=http://file:9\n",
         [](Applied& a) {
             EXPECT_EQ(2048u, a.configuration->getBufferSize());
             EXPECT_EQ("http://file:9", a.configuration->getServer().toStdString());
         }},
        {"line without a separator", "server=http://s:1\nnoseparator\n",
         [](Applied& a) {
             EXPECT_TRUE(a.log.contains(a.path + ", line 2: No valid key/value pair. Skipping line 'noseparator'"))
                 << a.log.joined();
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.description);
        Applied a;
        apply(a, c.content);
        c.check(a);
    }
}

TEST(DirectiveFileTest, fileWithoutServerMergesItsPairsAndThrows) {
    for (const char* content :
         {"buffersize=2kib\nnobootstrap=false\n", "buffersize=2kib\nnobootstrap=false\nserver=\n"}) {
        Applied a;
        testsupport::ScratchDirectory directory("kestrova-directives");
        a.configuration.reset(
            new agent::Configuration(&a.log, agent::AGENT_TYPE_NODEJS, &a.registry, agent::ProcessGroupFacts()));
        a.file.parse(directory.write("standalone.conf", content), &a.log);
        try {
            a.configuration->applyDirectives(a.file.getRoot(), -1);
            FAIL() << "no exception for " << content;
        } catch (const agent::config::ConfigException& e) {
            EXPECT_STREQ("No server directive for configuration 'unnamed'", e.what());
        }
        EXPECT_EQ(2048u, a.configuration->getBufferSize());
        // The directives after the server's are not applied.
        EXPECT_TRUE(a.configuration->isNoBootstrap());
        EXPECT_EQ(-1, a.configuration->getConsoleLogLevel());
    }
}

TEST(DirectiveFileTest, consoleLevelArgumentAndMissingFile) {
    Applied a;
    a.configuration.reset(
        new agent::Configuration(&a.log, agent::AGENT_TYPE_NODEJS, &a.registry, agent::ProcessGroupFacts()));
    a.file.parseText("server=http://s:1\nloglevel=severe\n", "text", &a.log);
    a.configuration->applyDirectives(a.file.getRoot(), 1);
    EXPECT_EQ(6, a.configuration->getFileLogLevel());
    EXPECT_EQ(1, a.configuration->getConsoleLogLevel());
    a.configuration->applyDirectives(nullptr, 1);

    DirectiveFile missing;
    EXPECT_THROW(missing.parse("/nonexistent/standalone.conf", nullptr), std::exception);
}

TEST(DirectiveFileTest, logLinesMaskSecrets) {
    util::secrets::clearForTest();  // values other tests held would hide more
    RecordingLog log;
    DirectiveFile file;
    file.parseText(
        "tenanttoken abc123\nproxyPassword=pw456\nproxy=http://user:pw789@proxy:8080\n"
        "http://user:pw000@host/x\n",
        "f", &log);
    for (const char* secret : {"abc123", "pw456", "pw789", "pw000"}) {
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.joined();
    }
    EXPECT_TRUE(log.contains("Adding unknown directive 'tenanttoken' (line: 'tenanttoken <hidden>')")) << log.joined();
    EXPECT_TRUE(log.contains("(line: 'proxy=http://****@proxy:8080')")) << log.joined();
    EXPECT_TRUE(log.contains("Skipping line 'http://****@host/x'")) << log.joined();
    // The values themselves are kept for the configuration.
    EXPECT_EQ("abc123", file.getRoot()->find("tenanttoken")->getValue().toStdString());
}

TEST(DirectiveFileTest, unknownKeysAreAlsoKeptLowerCase) {
    DirectiveFile file;
    file.setLogUnknown(false);
    RecordingLog log;
    file.parseText("MyKey=1\nloglevel=2\nLogLevel=3\n", "f", &log);
    EXPECT_TRUE(log.empty()) << log.joined();
    std::string keys;
    for (const Directive* d = file.getRoot()->getFirstChild(); d != nullptr; d = d->getNextSibling()) {
        keys += d->getKey().toStdString() + "=" + d->getValue().toStdString() + ";";
        EXPECT_EQ(file.getRoot(), d->getParent());
    }
    EXPECT_EQ("MyKey=1;mykey=1;loglevel=2;LogLevel=3;", keys);
    EXPECT_EQ("2", file.getRoot()->find("LOGLEVEL")->getValue().toStdString());
}

// The dump shows each line once, as it was written: the lower-case copy of an
// unknown key is not shown, a line the user wrote in lower case after the same
// in another case is.
TEST(DirectiveFileTest, theDumpShowsEachLineAsWritten) {
    util::secrets::clearForTest();
    DirectiveFile file;
    file.setLogUnknown(false);
    RecordingLog log;
    file.parseText("LogLevel=3\nloglevel=3\nMyKey=1\nFoo=2\nfoo=2\n", "f", &log);
    file.dump(&log, util::Log::LOG_INFO);
    EXPECT_EQ(std::vector<std::string>({"4:  LogLevel=3", "4:  loglevel=3", "4:  MyKey=1", "4:  Foo=2", "4:  foo=2"}),
              log.lines());
}

TEST(DirectiveFileTest, manyLinesAreFreedWithoutDeepRecursion) {
    // The largest file read, in the shortest lines, each kept twice.
    std::string text;
    while (text.size() + 3 <= DirectiveFile::MAXIMUM_FILE_SIZE) text += "K=\n";
    std::unique_ptr<DirectiveFile> file(new DirectiveFile());
    file->parseText(text, "f", nullptr);
    file.reset();
}
