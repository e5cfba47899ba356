#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/Configuration.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/SecretMasking.h"
#include "testsupport/RecordingLog.h"
#include "util/FlagRegistry.h"

using testsupport::RecordingLog;

namespace {

// A configuration of the Node.js agent with its own log and flag registry;
// the classic-product flag is cleared again afterwards.
class ConfigurationTest : public ::testing::Test {
protected:
    void TearDown() override { agent::setOrdwinModeFlag(false); }

    std::unique_ptr<agent::Configuration> make(const agent::ProcessGroupFacts& facts = agent::ProcessGroupFacts()) {
        return std::unique_ptr<agent::Configuration>(
            new agent::Configuration(&log_, agent::AGENT_TYPE_NODEJS, &registry_, facts));
    }

    RecordingLog log_;
    util::FlagRegistry registry_;
};

}  // namespace

TEST_F(ConfigurationTest, defaultsFollowTheProductFlavour) {
    auto plain = make();
    EXPECT_EQ("http://localhost:8020/communication", plain->getServer().toStdString());
    EXPECT_EQ(300000u, plain->getSwitchUrlIntervalMs());
    EXPECT_EQ(5u, plain->getAggregationIgnoreCount());
    EXPECT_FALSE(plain->isEnableUseMsgStrExceptionAggregation());
    EXPECT_TRUE(plain->isTreatJdbcNodeExceptionsUnique());
    EXPECT_EQ("unnamed", plain->getAgentName().toStdString());
    EXPECT_EQ(UINT64_MAX, plain->getLimitInitialEndpoints());
    EXPECT_EQ(524288, plain->getMaxAsyncPayloadSize());
    EXPECT_EQ(63, plain->getTimerModeBits());
    EXPECT_EQ(-1, plain->getPmcCounter());
    EXPECT_EQ(-1, plain->getConsoleLogLevel());
    EXPECT_EQ(4294967295u, plain->getAbsoluteNodeLimit());

    agent::setOrdwinModeFlag(true);
    agent::ProcessGroupFacts group;
    group.groupName = "my group/1";
    auto classic = make(group);
    EXPECT_EQ("https://localhost:8043/communication", classic->getServer().toStdString());
    EXPECT_EQ(1800000u, classic->getSwitchUrlIntervalMs());
    EXPECT_EQ(3u, classic->getAggregationIgnoreCount());
    EXPECT_TRUE(classic->isEnableUseMsgStrExceptionAggregation());
    EXPECT_FALSE(classic->isTreatJdbcNodeExceptionsUnique());
    EXPECT_EQ("my_group_1", classic->getAgentName().toStdString());
}

TEST_F(ConfigurationTest, optionTableHasEveryRowWithItsEnvironmentName) {
    auto c = make();
    agent::OptionTable table;
    c->buildOptionTable(table);
    EXPECT_EQ(52u, table.getEntries().size());
    std::vector<std::string> withoutEnvironment;
    for (const auto& row : table.getEntries()) {
        if (row.second.envSuffix.empty()) withoutEnvironment.push_back(row.first);
    }
    EXPECT_EQ((std::vector<std::string>{"disablewifiadaptermonitoring", "enablenetworkdrivemonitoring",
                                        "environmentdetection", "environmentname", "loglevel", "logstdout", "name",
                                        "overridehostname"}),
              withoutEnvironment);
    EXPECT_EQ("CONNECTION_POINT", table.find("server")->envSuffix);
    EXPECT_EQ(1000000, table.find("wait")->multiplier);
    EXPECT_EQ(10485760, table.find("logfilesize")->defaultValue);
    EXPECT_EQ(agent::OptionType::Scaled, table.find("logfilesize")->type);
    EXPECT_EQ(agent::OptionType::TriState, table.find("volatileprocessgroup")->type);
    EXPECT_EQ(agent::OptionType::LogLevel, table.find("logstdout")->type);
}

TEST_F(ConfigurationTest, optionTextItemsAreCheckedInOrder) {
    auto c = make();
    c->parseOptionString("a=1=2, ,,server=x,, =x,x,x=,LogFile=/tmp/agent.log,wait=7,BufferSize=64kib", 20);
    EXPECT_EQ("x", c->getServer().toStdString());
    EXPECT_EQ("/tmp/agent.log", c->getLogFile().toStdString());
    EXPECT_EQ(7000000u, c->getWait());
    EXPECT_EQ(65536u, c->getBufferSize());
    EXPECT_EQ((std::vector<std::string>{"5:too many arguments for option item 1 (5 characters) - using first only",
                                        "5:empty key for option item 6 (2 characters) - ignoring",
                                        "5:missing argument for option item 7 (1 character) - ignoring",
                                        "5:empty argument for option item 8 (2 characters) - ignoring",
                                        "2:unknown option: item 1 (5 characters) - ignoring"}),
              log_.lines());
}

TEST_F(ConfigurationTest, mergeChecksNamesSizesTimersAndStreams) {
    auto c = make();
    c->parseOptionString("agentname=a b,environmentname=prod/x,logfilesize=1000,hirestimer=PMC0x1,logstream=file", 20);
    EXPECT_EQ("a_b[prod_x]", c->getAgentName().toStdString());
    EXPECT_EQ("prod_x", c->getEnvironmentName().toStdString());
    EXPECT_EQ(10485760u, c->getLogFileSize());
    EXPECT_EQ(63, c->getTimerModeBits());
    EXPECT_EQ("", c->getLogStream().toStdString());
    EXPECT_TRUE(log_.contains("5:logfilesize cannot be smaller than 64KiB - using default '10485760'"));
    EXPECT_TRUE(
        log_.contains("5:invalid timer 'PMC0x1': hirestimer=<pmc0x<counter>|cpu|os|runtime|posix|auto(default)>"));
    EXPECT_TRUE(log_.contains("5:invalid log stream 'file' - defaulting"));

    c->parseOptionString("hirestimer=pmc0x1,logstream=stdout,name=later,agentname=first", 20);
    EXPECT_EQ(16, c->getTimerModeBits());
    EXPECT_EQ(1, c->getPmcCounter());
    EXPECT_EQ("stdout", c->getLogStream().toStdString());
    // "name" comes after "agentname" in key order, so it wins.
    EXPECT_EQ("later[prod_x]", c->getAgentName().toStdString());
}

TEST_F(ConfigurationTest, classicProductResetsTenantAndMasksTheToken) {
    agent::setOrdwinModeFlag(true);
    auto c = make();
    c->parseOptionString("tenant=42,tenanttoken=s3cr3tT0k3n", 20);
    EXPECT_EQ("1", c->getTenant().toStdString());
    EXPECT_EQ("", c->getTenantToken().toStdString());
    EXPECT_TRUE(log_.contains("5:invalid tenant '42' - defaulting"));
    EXPECT_TRUE(log_.contains("5:invalid tenanttoken '****' - defaulting"));
    EXPECT_FALSE(log_.contains("s3cr3t")) << log_.joined();

    agent::setOrdwinModeFlag(false);
    auto plain = make();
    plain->parseOptionString("tenant=42,tenanttoken=abc", 20);
    EXPECT_EQ("42", plain->getTenant().toStdString());
    EXPECT_EQ("abc", plain->getTenantToken().toStdString());
}

TEST_F(ConfigurationTest, secretsNeverReachWarningsOfTheOptionText) {
    auto c = make();
    c->parseOptionString("tenanttoken=abc=def,proxy=http://user:pw@proxy:8080=x,server=https://u:p@h/=y", 20);
    EXPECT_FALSE(log_.contains("abc")) << log_.joined();
    EXPECT_FALSE(log_.contains("pw@")) << log_.joined();
    EXPECT_FALSE(log_.contains("u:p")) << log_.joined();
    EXPECT_TRUE(log_.contains("too many arguments for option 'tenanttoken' - using first only"));
    EXPECT_TRUE(log_.contains("too many arguments for option 'proxy' - using first only"));
    EXPECT_EQ("abc", c->getTenantToken().toStdString());
}

// A lost ',' or a ':' for '=' leaves the token inside another item, a key or
// a value; whatever warning that item causes must not show it.
TEST_F(ConfigurationTest, mistypedSecretItemsKeepTheTokenOutOfEveryLine) {
    const std::string token = "Qz7Xw9KpVb";
    const std::string optionTexts[] = {
        "tenant=T tenanttoken=" + token,
        "tenanttoken:" + token,
        "tenant=T tenanttoken:" + token,
        "TenantToken " + token,
        "=tenanttoken=" + token,
        "x tenanttoken:" + token + "=",
        "tenanttoken:" + token + "=1",
        "server=http://h tenanttoken:" + token + "=1",
        "proxy=http://h tenanttoken:" + token,
        "environmentdetection=yes tenanttoken:" + token,
        "loglevel=info tenanttoken:" + token,
        "logstream=stdout tenanttoken:" + token,
        "hirestimer=os tenanttoken:" + token,
        "debugflags=tenanttoken:" + token,
        "dbpassword:" + token,
    };
    const std::string arguments[] = {"tenanttoken:" + token, "tenanttoken " + token};
    for (bool classic : {false, true}) {
        agent::setOrdwinModeFlag(classic);
        for (const std::string& text : optionTexts) {
            log_.clear();
            ::testing::internal::CaptureStderr();
            auto c = make();
            c->parseOptionString(text.c_str(), 20);
            c->dump();
            const std::string errors = ::testing::internal::GetCapturedStderr();
            for (std::size_t i = 0; i + 3 <= token.size(); ++i) {
                const std::string piece = token.substr(i, 3);
                EXPECT_FALSE(log_.contains(piece)) << text << " shows " << piece << "\n" << log_.joined();
                EXPECT_EQ(std::string::npos, errors.find(piece)) << text << "\n" << errors;
            }
        }
        for (const std::string& argument : arguments) {
            log_.clear();
            const char* vector[] = {argument.c_str()};
            make()->setFromArguments(1, vector, false);
            EXPECT_TRUE(log_.contains("5:missing argument for option 'tenanttoken'")) << log_.joined();
            EXPECT_FALSE(log_.contains(token.substr(0, 3))) << log_.joined();
        }
    }
    log_.clear();
    make()->parseOptionString(("tenant=T tenanttoken=" + token + ",tenanttoken:" + token).c_str(), 20);
    EXPECT_TRUE(log_.contains("5:too many arguments for option 'tenant' - using first only")) << log_.joined();
    EXPECT_TRUE(log_.contains("5:missing argument for option 'tenanttoken' - ignoring")) << log_.joined();
    EXPECT_EQ("tenant=x,tenanttoken=<hidden>,a=T tenanttoken=<hidden>",
              agent::maskSecretText("tenant=x,tenanttoken=" + token + ",a=T tenanttoken=" + token));
}

TEST_F(ConfigurationTest, debugOptionsSetFlagsAndFillTheOptionSets) {
    auto c = make();
    c->parseOptionString(
        "debugFooNative=TRUE,DebugBarNative=true,optionX=5,debugflags=debugAbcNative=true;x,optionY=2,foo=true", 20);
    EXPECT_TRUE(c->getDebugFlags().getFlags().at("debugFooNative"));
    EXPECT_TRUE(log_.contains("2:unknown option: item 2 (19 characters) - ignoring")) << log_.joined();
    std::string value;
    EXPECT_TRUE(c->getOptionSet().findString("booleanMap/debugFooNative", value));
    EXPECT_EQ("TRUE", value);
    apr_int64_t number = 0;
    EXPECT_TRUE(c->getOptionSet().findNumber("longMap/optionX", number));
    EXPECT_EQ(5, number);
    EXPECT_TRUE(log_.contains("4:enabled debug flag: debugFooNative"));
}

TEST_F(ConfigurationTest, debugFlagsTextSetsFlagsAsDefaults) {
    auto c = make();
    const char* arguments[] = {"debugflags=debugAbcNative=true"};
    c->setFromArguments(1, arguments, false);
    EXPECT_TRUE(c->getDebugFlags().getFlags().at("debugAbcNative"));
    EXPECT_TRUE(registry_.getBoolFlag("debugAbcNative", false)->get());
    EXPECT_EQ(c->getDebugFlags().getFlags(), c->getDebugFlags().getStartupFlags());

    // The option text splits at ',' and '=', so a debugflags value with pairs comes
    // from the environment or an argument vector.
    RecordingLog otherLog;
    util::FlagRegistry otherRegistry;
    agent::Configuration other(&otherLog, agent::AGENT_TYPE_NODEJS, &otherRegistry, agent::ProcessGroupFacts());
    agent::OptionProperties properties{{"debugflags", "debugAbcNative=true,optionX=1,foo=true"}};
    other.applyOptions(properties, false, 20);
    EXPECT_EQ(1u, other.getDebugFlags().getFlags().size());
    EXPECT_EQ(2u, other.getDebugFlagOptionSet().getValues().size());
    EXPECT_TRUE(otherLog.contains("4:invalid debug flag: 'foo'"));

    RecordingLog thirdLog;
    agent::Configuration third(&thirdLog, agent::AGENT_TYPE_NODEJS, &otherRegistry, agent::ProcessGroupFacts());
    third.applyOptions(agent::OptionProperties{{"debugflags", "debugAbcNative"}}, false, 20);
    EXPECT_TRUE(thirdLog.contains("5:missing or invalid debug flag: debugAbcNative=<true|false(default)>"))
        << thirdLog.joined();
}

TEST_F(ConfigurationTest, argumentVectorSplitsAtTheFirstEquals) {
    auto c = make();
    const char* arguments[] = {"server=http://h/x?a=b", "noequals", "Wait=3"};
    c->setFromArguments(3, arguments, false);
    EXPECT_EQ("http://h/x?a=b", c->getServer().toStdString());
    EXPECT_EQ(3000000u, c->getWait());
    EXPECT_TRUE(log_.contains("5:missing argument for option argument 2 (8 characters)")) << log_.joined();
}

TEST_F(ConfigurationTest, serverUrlsEndInTheCommunicationPath) {
    auto c = make();
    c->parseOptionString("server=a;b/;c/communication", 20);
    EXPECT_EQ((std::vector<std::string>{"a/communication", "b/communication", "c/communication"}), c->getServerUrls());
    c->parseOptionString("server=;x", 20);
    EXPECT_EQ((std::vector<std::string>{"/communication", "x/communication"}), c->getServerUrls());
}

// A ';' ends a URL unless a password may hold it: up to the last '@' before
// the next URL that names its scheme, every ';' is the password's.
TEST_F(ConfigurationTest, urlListsSplitAtTheSemicolonsBetweenUrls) {
    using Urls = std::vector<std::string>;
    const std::pair<std::string, Urls> lists[] = {
        {"", {""}},
        {";", {"", ""}},
        {";;http://h", {"", "", "http://h"}},
        {"a;b/;c/communication", {"a", "b/", "c/communication"}},
        {"proxy:3128;h2:8080", {"proxy:3128", "h2:8080"}},
        {"http://h1;https://h2:443/c", {"http://h1", "https://h2:443/c"}},
        {"http://u:p@h;;http://h2;", {"http://u:p@h", "", "http://h2", ""}},
        {"http://u:p;w@h/c;http://h2", {"http://u:p;w@h/c", "http://h2"}},
        {"http://u:a;b;c@h/x;y;z", {"http://u:a;b;c@h/x", "y", "z"}},
        {"http://u:a@b;c@h;d", {"http://u:a@b;c@h", "d"}},
        // Only a letter, scheme characters and "://" right after the ';' start a URL.
        {"http://u:pw;http://x@h", {"http://u:pw", "http://x@h"}},
        {"http://u:pw;1http://x@h", {"http://u:pw;1http://x@h"}},
        {"http://u:p;x-y+z.1://h", {"http://u:p", "x-y+z.1://h"}},
        {"http://u:p;x y://h@z", {"http://u:p;x y://h@z"}},
    };
    for (const auto& [text, urls] : lists) EXPECT_EQ(urls, agent::Configuration::splitUrlList(text)) << text;
}

TEST_F(ConfigurationTest, dumpAlignsItsItemsAndMasksUserInformation) {
    auto c = make();
    c->parseOptionString("server=https://user:pw0@h:443;http://plain,proxy=alice:pw@proxy:3128,agentname=app", 20);
    log_.clear();
    c->dump();
    EXPECT_EQ(
        (std::vector<std::string>{
            "4:Agent name .................. app", "4:Server/Collector ............ https://****@h:443;http://plain",
            "4:Proxy ....................... ****@proxy:3128", "4:Dispatcher buffersize ....... 25165824",
            "4:Backup queue size ........... 10485760", "4:Async message queue size .... 10485760",
            "4:Dispatcher taskinterval ..... 10s", "4:Switching URLs every ........ 5m 0s",
            "4:Cached string length Min .... 8", "4:                     Max .... 250"}),
        log_.lines());
    RecordingLog quiet(util::Log::LOG_WARNING);
    agent::Configuration silent(&quiet, agent::AGENT_TYPE_NODEJS, nullptr, agent::ProcessGroupFacts());
    silent.dump();
    EXPECT_TRUE(quiet.empty());
}

TEST_F(ConfigurationTest, helpersFormatSanitizeAndMask) {
    util::String name("a b/c-d.e[f]");
    agent::Configuration::sanitizeName(name, "_-.");
    EXPECT_EQ("a_b_c-d.e_f_", name.toStdString());
    util::String parent("../../x...y.z");
    agent::Configuration::sanitizeName(parent, "_-.");
    EXPECT_EQ("______x__.y.z", parent.toStdString());
    EXPECT_EQ(std::string(1000, 'x') + "1",
              agent::Configuration::formatText("%s%d", std::string(1000, 'x').c_str(), 1));
    EXPECT_EQ("foo.TC.Rate", agent::Configuration::normalizeOptionKey("fooSamplingRate"));
    EXPECT_EQ("", agent::Configuration::maskSecret(""));
    // An '@' past the first '/' may still end a password: masked all the same.
    EXPECT_EQ("http://****@x", agent::Configuration::maskUrlUserInfo("http://h:1/p@x"));
}

// Passwords that make malformed URLs: '/', '?', '#' and '@' in them, a ','
// that splits the option text, a ':' cut off before its '@'.
TEST_F(ConfigurationTest, malformedPasswordsStayMasked) {
    const std::pair<const char*, const char*> urls[] = {
        {"http://hal:Sl/ashPW10@host/communication", "http://****@host/communication"},
        {"https://hal:a?b#c@host:443/x", "https://****@host:443/x"},
        {"http://hal:p@ss@host", "http://****@host"},
        {"http://hal:secretPW@host;http://u:Sl/ashPW10@other/c", "http://****@host;http://****@other/c"},
        {"http://hal:secretPW/communication", "http://****/communication"},
        {"http://host:8443/communication", "http://host:8443/communication"},
        {"http://[::1]:8443/x", "http://[::1]:8443/x"},
    };
    for (const auto& [url, masked] : urls) EXPECT_EQ(masked, agent::Configuration::maskUrlUserInfo(url)) << url;

    auto c = make();
    c->parseOptionString("server=http://hal:Sl/ashPW10@host/communication,proxy=http://hal:secretPW,x@proxy:3128", 20);
    const char* arguments[] = {"secret@PW"};
    c->setFromArguments(1, arguments, false);
    c->dump();
    for (const char* secret : {"ashPW10", "secretPW", "x@", "secret@"}) {
        EXPECT_FALSE(log_.contains(secret)) << secret << "\n" << log_.joined();
    }
    EXPECT_TRUE(log_.contains("5:missing argument for option item 3 (12 characters) - ignoring")) << log_.joined();
    EXPECT_TRUE(log_.contains("5:missing argument for option argument 1 (9 characters)")) << log_.joined();
}

TEST_F(ConfigurationTest, serverOptionMapsSetAndResetRegistryFlags) {
    auto c = make();
    registry_.getIntFlag("withDefault", 7);
    registry_.setIntFlag("withDefault", 9, false);
    registry_.setIntFlag("noDefault", 1, false);
    registry_.getStringFlag("text", "dflt");
    log_.clear();
    c->applyServerOptions(
        R"({"longMap":{"x":4294967296,"y":"12abc","fooSamplingRate":3},"booleanMap":{"debugFooUndefined":true,"debugFooNative":true},"stringMap":{"s":"v"}})",
        20);
    EXPECT_TRUE(log_.contains("5:Exception setting integer property 'x': out of range"));
    EXPECT_FALSE(registry_.hasIntFlag("x"));
    EXPECT_TRUE(log_.contains("4:Setting integer property 'y' to 12"));
    EXPECT_TRUE(log_.contains("4:Setting integer property 'foo.TC.Rate' to 3"));
    EXPECT_TRUE(log_.contains("4:Resetting integer property 'withDefault' to 7"));
    EXPECT_TRUE(log_.contains("4:Resetting integer property 'noDefault' to <not set>"));
    EXPECT_EQ(1u, c->getDebugFlags().getFlags().count("debugFooUndefined"));
    EXPECT_EQ(0u, c->getDebugFlags().getFlags().count("debugFooNative"));
    EXPECT_TRUE(log_.contains("4:Setting boolean property 'debugFooNative' to true"));
    EXPECT_TRUE(log_.contains("4:Setting string property 's' to 'v'"));

    log_.clear();
    c->applyServerOptions("{}", 20);
    EXPECT_TRUE(log_.contains("4:Resetting integer property 'y' to <not set>"));
    EXPECT_TRUE(log_.contains("4:Resetting boolean property 'debugFooNative' to <not set>"));
    EXPECT_TRUE(log_.contains("4:Resetting string property 's' to '<not set>'"));
    EXPECT_FALSE(c->getDebugFlags().getFlags().at("debugFooUndefined"));
    for (const char* ignored : {"", "[1,2]", "{bad"}) c->applyServerOptions(ignored, 20);
}
