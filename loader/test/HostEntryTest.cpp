// The integration bus, PHP and Apache entries as their hosts call them: the
// real libkestrovaloader.so in a plain host (LoaderHost for the bus's user
// exits, fake PHP and Apache hosts that export the functions the entries look
// up), stub agents beside it; and the loader preloaded into programs that are
// none of its hosts.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "JavaHostFixture.h"
#include "ScopedEnvironment.h"
#include "agent/Configuration.h"
#include "technology/wsmb/BusConfiguration.h"
#include "util/FlagRegistry.h"

namespace loadertest {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// These tests start small host programs in a child process with a copy of the loader, and compare
// what comes back on up to three channels: the lines the host prints, the calls a stub agent
// records and the loader's bootstrap log. A test first puts a stub beside the loader, or leaves it
// out to provoke a failed load, and then hands the host a list of steps. The channels are files in
// the fixture's scratch directory, so a table of cases has to call clearRun() before each run. The
// bus configuration test differs in that it runs in the test process itself.
const std::string DEBUG_BOOTSTRAP = "QV_DEBUGFLAGS=debugBootstrapNative=true";
// Has to match the file name placeStub() builds, "lib" + agent + ".so", here for the agent
// zizozivodi; the "mapped:" steps ask for the library by this name.
const std::string BUS_AGENT = "libzizozivodi.so";

class HostEntryTest : public JavaHostFixture {
protected:
    // Differs from runHostHelper() in that the loader copy goes in front of the steps as the first
    // argument. The environment is taken by value because the record file is added to it.
    std::vector<std::string> runFakeHost(const std::string& host, const std::vector<std::string>& steps,
                                         std::vector<std::string> environment) {
        environment.push_back("KESTROVA_STUB_RECORD=" + recordFile());
        std::vector<std::string> arguments = {hostedLibrary_};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        return runHelper(host, arguments, environment);
    }
    // Back to a scratch installation without logs, records or agents for the next case of a table.
    void clearRun() {
        // The bracket matches p or a, so libkestrovaphp.so and libkestrovaapache.so go while
        // libkestrovaloader.so stays for the next case. The pattern stands outside the single
        // quotes because the shell would not expand it inside them, and -f keeps rm quiet when
        // nothing matches.
        testsupport::runShell("rm -rf '" + storage() + "/log' '" + recordFile() + "' '" + scratch_.at("loader") +
                              "'/libkestrova[pa]*.so");
    }
    // Puts the host's output into a failure message, since a failed Contains is hard to read
    // without the whole text.
    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

// --- integration bus ---

TEST_F(HostEntryTest, BusExitsLoadForwardUnloadAndReload) {
    placeStub("full", "loader", "zizozivodi");
    // The steps cover a termination before any initialisation, a repeated initialisation, and a
    // reload after the termination. The "mapped" answers go 1, 0, 1: the termination really
    // removes the library from the process and the next initialisation brings it back.
    EXPECT_THAT(runHost({"bus:term", "bus:init", "bus:init", "mapped:" + BUS_AGENT, "bus:term", "mapped:" + BUS_AGENT,
                         "bus:init", "mapped:" + BUS_AGENT},
                        {DEBUG_BOOTSTRAP}),
                ElementsAre("bus:term", "bus:init", "bus:init", "mapped " + BUS_AGENT + "=1", "bus:term",
                            "mapped " + BUS_AGENT + "=0", "bus:init", "mapped " + BUS_AGENT + "=1"));
    // The hand-over calls are expected in full twice, because the reloaded library starts without
    // the state the first copy was given.
    const std::string setBootstrapped = "zizozivodi:setBootstrapped2(1,153,228,0,20180924-162843)";
    const std::string corePath = expand("zizozivodi:setAgentCorePath($S/loader/libzizozivodi.so)");
    // The first termination found nothing to end; the repeated initialisation loaded nothing.
    EXPECT_THAT(recorded(), ElementsAre(setBootstrapped, corePath, "zizozivodi:setWaitConsumed(0)",
                                        "zizozivodi:bipInitializeUserExits()", "zizozivodi:bipTerminateUserExits()",
                                        setBootstrapped, corePath, "zizozivodi:setWaitConsumed(0)",
                                        "zizozivodi:bipInitializeUserExits()"));
    const std::string log = bootstrapLog("wsmb");
    // Three initialisations and two terminations were called, yet each name has one debug line.
    // countLines() compares the level as well as the start of the text, so a severe line of the
    // same name would not be counted here.
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_DEBUG, "bipInitializeUserExits")) << log;
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_DEBUG, "bipTerminateUserExits")) << log;
    // The bus agent runs under its fixed name.
    EXPECT_THAT(list(storage() + "/log/wsmb"), Contains(HasSubstr("vemoragent_WebSphere_MB_bootstrap")));
}

TEST_F(HostEntryTest, BusExitsWithoutTheAgentOrItsExitsOnlyLog) {
    // No stub is placed, so the load has to fail; the host still gets through all its steps.
    EXPECT_THAT(runHost({"bus:init", "bus:init", "bus:term"}), ElementsAre("bus:init", "bus:init", "bus:term"));
    std::string log = bootstrapLog("wsmb");
    // One severe line for two initialisations: the second call does not try the failed load again.
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_SEVERE, "bipInitializeUserExits: ")) << log;
    // The failed load left its bootstrap: the termination looks for the exit and ends it.
    EXPECT_EQ(1u, countLines(log, util::Log::LOG_SEVERE, "bipTerminateUserExits: ")) << log;

    // The library can now be opened but lacks the user exits, so the failure moves from loading to
    // looking up the symbol.
    placeStub("noentry", "loader", "zizozivodi");
    // The library is gone after the termination even though its own termination exit could not be
    // called.
    EXPECT_THAT(runHost({"bus:init", "bus:term", "mapped:" + BUS_AGENT}),
                ElementsAre("bus:init", "bus:term", "mapped " + BUS_AGENT + "=0"));
    log = bootstrapLog("wsmb");
    EXPECT_TRUE(hasLine(log, util::Log::LOG_SEVERE, "bipTerminateUserExits: ")) << log;
    // This is the dynamic linker's own wording, which shows that the library was found and only
    // the symbol was missing.
    EXPECT_NE(std::string::npos, log.find("undefined symbol: bipInitializeUserExits")) << log;
}

TEST(BusConfigurationTest, NameAndWaitArePresetAndTheEnvironmentWins) {
    struct Case {
        ScopedEnvironment::Variables environment;
        // The expected getWait() value, a million times the number given in QV_WAIT: "2" becomes
        // 2000000, and the preset 5000000 corresponds to 5.
        std::uint64_t wait;
    };
    for (const Case& c : {Case{{}, 5000000}, Case{{{"QV_WAIT", "2"}}, 2000000}}) {
        // Set before the registry and the configuration are built, and destroyed after them, so
        // the case's variables hold for their whole life.
        ScopedEnvironment environment(c.environment);
        util::FlagRegistry registry;
        // The configuration is given a pointer to the registry, which is therefore declared first
        // and outlives it.
        agent::Configuration configuration(nullptr, agent::AGENT_TYPE_WSMB, &registry);
        technology::wsmb::applyBusConfiguration(configuration);
        EXPECT_EQ("WebSphere_MB", configuration.getAgentName().toStdString());
        EXPECT_EQ(c.wait, configuration.getWait());
    }
}

// --- PHP ---

struct PhpCase {
    const char* name;
    // The helper program to start. The variants differ in thread safety and in whether they offer
    // an engine version.
    const char* host;
    std::vector<std::string> environment;
    // Whether the "full" stub is placed. Without it a case can expect no records.
    bool withAgent;
    std::vector<std::string> output;   // lines the host prints ($S: the scratch directory)
    std::vector<std::string> records;  // calls the stub records, in order
    // Level and beginning of the text of lines that must be in the log; other lines are allowed.
    std::vector<std::pair<int, std::string>> logLines;
};

// The module name the host sees when the bootstrap fails. PHP still gets a module description in
// that case, and the name points the administrator to the log.
const char* const FAILED_NAME = "name=kestrovaphp (bootstrap failed, see agent log for details)";

std::string unsupported(const std::string& version) {
    return "Warning: " + version + " is not supported by kestrovaphp. Module not initialized.";
}

TEST_F(HostEntryTest, FakePhpHosts) {
    const std::vector<PhpCase> cases = {
        {"supported engine",
         "FakePhpHost",
         {"FAKE_ZEND_VERSION=Zend Engine v3.1.0, Copyright (c) 1998-2017 Zend Technologies"},
         true,
         {"php_load_extension($S/loader/libkestrovaphp.so,1,0)", "extension loaded=1", "size=168", "zend_api=20170718",
          "name=Corvaline bootstrap agent", "version=0.0", "build_id=API20170718,NTS"},
         {"kestrovaphp:setBootstrapped2(1,153,228,0,20180924-162843)",
          "kestrovaphp:setAgentCorePath($S/loader/libkestrovaphp.so)", "kestrovaphp:setWaitConsumed(0)",
          "kestrovaphp:setBootstrapped2php(1,153,228,0,20180924-162843)",
          "kestrovaphp:setAgentCorePathPhp($S/loader/libkestrovaphp.so)", "kestrovaphp:get_module_bootstrap()"},
         {}},
        {"older engine, not thread-safe",
         "FakePhpHost",
         {"FAKE_ZEND_VERSION=Zend Engine v2.4.0, Copyright"},
         true,
         {unsupported("Zend Engine v2.4.0"), "zend_api=20100525", FAILED_NAME, "build_id=API20100525,NTS"},
         {"kestrovaphp:setBootstrapped2(1,153,228,0,20180924-162843)",
          "kestrovaphp:setAgentCorePath($S/loader/libkestrovaphp.so)", "kestrovaphp:setWaitConsumed(0)"},
         {{util::Log::LOG_WARNING, "Unsupported PHP version: Zend Engine v2.4.0. Agent will not be loaded."}}},
        {"older engine, thread-safe",
         "FakePhpHostTs",
         {"FAKE_ZEND_VERSION=Zend Engine v2.4.0"},
         false,
         {"ts_resource_ex(0,null)", "zend_api=20100525", "build_id=API20100525,TS"},
         {},
         {}},
        {"engine 2.2",
         "FakePhpHost",
         {"FAKE_ZEND_VERSION=Zend Engine v2.2.0"},
         false,
         {unsupported("Zend Engine v2.2.0"), "zend_api=0", FAILED_NAME, "build_id="},
         {},
         {{util::Log::LOG_WARNING, "Unsupported PHP version: Zend Engine v2.2.0."}}},
        {"engine 3.3",
         "FakePhpHost",
         {"FAKE_ZEND_VERSION=Zend Engine v3.3.0"},
         false,
         {unsupported("Zend Engine v3.3.0"), "zend_api=0", "build_id="},
         {},
         {}},
        {"no engine version",
         "FakePhpHostNoVersion",
         {},
         false,
         {unsupported("Zend Engine version unknown"), "zend_api=0", FAILED_NAME},
         {},
         {{util::Log::LOG_WARNING, "Unsupported PHP version: Zend Engine version unknown."}}},
        {"engine text too short",
         "FakePhpHost",
         {"FAKE_ZEND_VERSION=Zend Engine v3"},
         false,
         {"size=168", "zend_api=0", FAILED_NAME},
         {},
         {{util::Log::LOG_SEVERE, "Caught exception at src/main/cpp/technology/php/PHPAgentBootstrap.cpp:"}}},
        {"php.ini server before the option text",
         "FakePhpHost",
         {"FAKE_ZEND_VERSION=Zend Engine v2.2.0", "FAKE_PHPAGENT_SERVER=https://ini.example/e",
          "QV_PHP_OPTIONS=server=https://env.example/e", DEBUG_BOOTSTRAP},
         false,
         {},
         {},
         {{util::Log::LOG_DEBUG, "bootstrap: phpagent.server value: https://ini.example/e"}}},
        {"option text: only its server",
         "FakePhpHost",
         {"FAKE_ZEND_VERSION=Zend Engine v2.2.0", "QV_PHP_OPTIONS=loglevel=finest,server=https://env.example/e",
          DEBUG_BOOTSTRAP},
         false,
         {},
         {},
         {{util::Log::LOG_DEBUG, "bootstrap: No phpagent.server property in php.ini found."},
          {util::Log::LOG_DEBUG, "bootstrap: Server address taken from QV_PHP_OPTIONS: https://env.example/e"}}},
        {"handed-over version from the environment",
         "FakePhpHost",
         {"FAKE_ZEND_VERSION=Zend Engine v3.0.0", "QV_PHP_BOOTSTRAP_VERSION=1.2.3.4"},
         true,
         {"name=Corvaline bootstrap agent"},
         {"kestrovaphp:setBootstrapped2(1,153,228,0,20180924-162843)",
          "kestrovaphp:setAgentCorePath($S/loader/libkestrovaphp.so)", "kestrovaphp:setWaitConsumed(0)",
          "kestrovaphp:setBootstrapped2php(1,2,3,4,)", "kestrovaphp:setAgentCorePathPhp($S/loader/libkestrovaphp.so)",
          "kestrovaphp:get_module_bootstrap()"},
         {}},
    };
    for (const PhpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Done before each case because a stub left by the previous one would be loaded where the
        // load should fail, and old records would break the exact comparison below.
        clearRun();
        // Must follow clearRun(), whose pattern would delete this stub.
        if (c.withAgent) placeStub("full", "loader", "kestrovaphp");
        const std::vector<std::string> output = runFakeHost(c.host, {}, c.environment);
        // Each listed line must appear somewhere; further lines and their order are left open.
        for (const std::string& line : c.output) EXPECT_THAT(output, Contains(expand(line))) << joined(output);
        std::vector<std::string> records;
        for (const std::string& record : c.records) records.push_back(expand(record));
        // Stricter than the output check: the calls must agree in number and order, and an empty
        // list means that the stub was not called at all.
        EXPECT_EQ(records, recorded());
        const std::string log = bootstrapLog("php");
        for (const auto& line : c.logLines) EXPECT_TRUE(hasLine(log, line.first, line.second)) << log;
    }
}

TEST_F(HostEntryTest, ThePhpOptionTextSetsNoLogLevel) {
    // An unsupported engine without an agent is enough, as the bootstrap reads the option text in
    // that case too. DEBUG_BOOTSTRAP is left out so that nothing but the option text could raise
    // the level.
    runFakeHost("FakePhpHost", {}, {"FAKE_ZEND_VERSION=Zend Engine v2.2.0", "QV_PHP_OPTIONS=loglevel=finest"});
    const std::string log = bootstrapLog("php");
    // Stops the test here, because an empty log would pass every check in the loop below.
    ASSERT_FALSE(log.empty());
    for (int level : {util::Log::LOG_FINEST, util::Log::LOG_FINER, util::Log::LOG_FINE, util::Log::LOG_CONFIG}) {
        // The level name with " [" after it is how a log line marks its level, so the word alone
        // in a message does not count.
        EXPECT_EQ(std::string::npos, log.find(std::string(util::logLevelName(level)) + " [")) << log;
    }
}

// --- Apache ---

struct ApacheCase {
    const char* host;
    // Needs at least one entry, since the trace text of the loop uses the first.
    std::vector<std::string> environment;
    std::string module;
    // What follows "=> Detected Apache version " in the log.
    std::string detected;
    std::string reported;  // the revision or version-text line
};

TEST_F(HostEntryTest, FakeApacheHostsDetectTheirVersion) {
    // The module description stays all zero when no version is determined; even the index is 0
    // instead of the -1 of a filled one.
    const std::string unknown = "module version=0 minor=0 index=0 name=(null) magic=0x0";
    const std::vector<ApacheCase> cases = {
        {"FakeApacheHost",
         {"FAKE_REVISION=2.4.29"},
         "module version=20120211 minor=0 index=-1 name=kestrova_module.cpp magic=0x41503234",
         "2.4",
         "Apache reports revision 2.4.29(-fake)"},
        {"FakeApacheHost",
         {"FAKE_REVISION=2.2.34"},
         "module version=20051115 minor=23 index=-1 name=kestrova_module.cpp magic=0x41503232",
         "2.2",
         "Apache reports revision 2.2.34(-fake)"},
        {"FakeApacheHost",
         {"FAKE_REVISION=12.0.0"},
         "module version=20020903 minor=14 index=-1 name=kestrova_module.cpp magic=0x41503230",
         "2.0",
         "Apache reports revision 12.0.0(-fake)"},
        {"FakeApacheHost",
         {"FAKE_REVISION=1.3.41"},
         unknown,
         "(version not determined)",
         "Apache reports revision 1.3.41(-fake)"},
        {"FakeApacheHostNoRevision",
         {"FAKE_VERSION_TEXT=Apache/2.2.15 (Unix)"},
         "module version=20051115 minor=23 index=-1 name=kestrova_module.cpp magic=0x41503232",
         "2.2",
         "Apache reports version string Apache/2.2.15 (Unix)"},
        {"FakeApacheHostNoRevision",
         {"FAKE_VERSION_TEXT=IBM_HTTP_Server/7.0.0.45 (Unix)"},
         "module version=20051115 minor=23 index=-1 name=kestrova_module.cpp magic=0x41503232",
         "2.2",
         "Apache reports version string IBM_HTTP_Server/7.0.0.45 (Unix)"},
        {"FakeApacheHostNoRevision",
         {"FAKE_VERSION_TEXT=Oracle-Application-Server-10"},
         "module version=20020903 minor=14 index=-1 name=kestrova_module.cpp magic=0x41503230",
         "2.0",
         "Apache reports version string Oracle-Application-Server-10"},
        {"FakeApacheHostNoRevision",
         {"FAKE_VERSION_TEXT=Apache/1.3.41"},
         unknown,
         "(version not determined)",
         "Apache reports version string Apache/1.3.41"},
    };
    for (const ApacheCase& c : cases) {
        SCOPED_TRACE(c.host + (" " + c.environment[0]));
        clearRun();
        std::vector<std::string> environment = c.environment;
        // Makes the single registration of this run count as the second one, so the loader already
        // tries to load the agent. Without it the load would wait for another registration, as the
        // next test shows.
        environment.push_back("VEMOR_ISBOOTSTRAPPED=1");
        // "cmds" comes before "register" to show the loader's own two directives.
        const std::vector<std::string> output = runFakeHost(c.host, {"cmds", "register"}, environment);
        // Whatever the version, httpd finds the directives and the hook registration.
        EXPECT_THAT(output,
                    ElementsAre(c.module, "aliases=1 moduleToUse=1 hooks=1",
                                "cmds=KestrovaConfig,VemorAgentConfig rows=2", "registered config=(unset) marker=1"));
        const std::string log = bootstrapLog("apache");
        EXPECT_TRUE(hasLine(log, util::Log::LOG_INFO, c.reported)) << log;
        EXPECT_TRUE(hasLine(log, util::Log::LOG_INFO, "=> Detected Apache version " + c.detected)) << log;
        // clearRun() left no agent library, so the load fails in each case, also where the version
        // is known.
        EXPECT_TRUE(hasLine(log, util::Log::LOG_SEVERE, "bootstrap: Failed to load agent: ")) << log;
    }
}

TEST_F(HostEntryTest, ApacheDirectivesReachTheAgentAtTheSecondRegistration) {
    placeStub("full", "loader", "kestrovaapache");
    // Follows httpd's startup, which goes through its configuration twice: the first registration
    // only offers the directives, the directives are then read, and the second registration loads
    // the agent.
    const std::vector<std::string> output =
        runFakeHost("FakeApacheHost",
                    {"register", "directive:KestrovaConfig:tenant=a", "directive:VemorAgentConfig:loglevel=debug",
                     "register", "cmds"},
                    {"FAKE_REVISION=2.4.29"});
    // The values of both directives are joined with a comma in the order they were given. After
    // the second registration the agent's three directives have taken the place of the loader's
    // two.
    EXPECT_THAT(output,
                ElementsAre(HasSubstr("magic=0x41503234"), "aliases=1 moduleToUse=1 hooks=1",
                            "registered config=(unset) marker=1", "directive KestrovaConfig=ok",
                            "directive VemorAgentConfig=ok", "registered config=tenant=a,loglevel=debug marker=1",
                            "cmds=StubDirective1,StubDirective2,StubDirective3 rows=3"));
    // The agent is told which module to use before it registers hooks, and at that moment the
    // module still carries the loader's directives. Two registrations by the host lead to one
    // register_hooks call.
    EXPECT_THAT(recorded(),
                ElementsAre(HasSubstr("setBootstrapped2"), HasSubstr("setAgentCorePath"), HasSubstr("setWaitConsumed"),
                            "kestrovaapache:setModuleToUse(magic=0x41503234,name=kestrova_module.cpp,"
                            "cmds=KestrovaConfig)",
                            "kestrovaapache:register_hooks(pool=set,config=tenant=a,loglevel=debug)"));
}

TEST_F(HostEntryTest, AnApacheAgentTableLongerThanTheLoadersIsCut) {
    placeStub("many", "loader", "kestrovaapache");
    // The variable lets one registration reach the agent, so that "cmds" already shows the agent's
    // table.
    const std::vector<std::string> output =
        runFakeHost("FakeApacheHost", {"register", "cmds"}, {"FAKE_REVISION=2.4.29", "VEMOR_ISBOOTSTRAPPED=1"});
    // Both parts must be in the same line. The space after StubDirective20 shows that it is the
    // last name before the row count.
    EXPECT_THAT(output, Contains(AllOf(HasSubstr("StubDirective20 "), HasSubstr("rows=20"))));
    EXPECT_THAT(output, Contains(Not(HasSubstr("StubDirective21"))));
    EXPECT_TRUE(hasLine(bootstrapLog("apache"), util::Log::LOG_WARNING,
                        "bootstrap: the agent's directives beyond the first 20 are ignored"))
        << bootstrapLog("apache");
}

// --- preloaded into programs that are no host ---

TEST_F(HostEntryTest, PreloadedIntoAnotherProgramTheLoaderStaysQuiet) {
    if (KESTROVA_SANITIZED) GTEST_SKIP() << "a sanitized library cannot be preloaded into an uninstrumented program";
    // The agents are there and could be loaded, so an empty record means that the loader did not
    // try.
    placeStub("full", "loader", "dozorivizezuv");
    placeStub("full", "loader", "vadivoruzo");
    // LD_PRELOAD maps the loader into the program before its main() runs. The agent variables are
    // set as well, to show that they alone do not start an agent in a foreign program.
    const std::vector<std::string> environment = {"LD_PRELOAD=" + loaderCopy(),
                                                  "QV_HOME=" + home(),
                                                  "QV_STORAGE=" + storage(),
                                                  "PATH=/usr/bin:/bin",
                                                  "QV_NGINX_BOOTSTRAP_VERSION=1.2.3.4",
                                                  "QV_GOAGENT_OPTIONS=tenant=a",
                                                  "KESTROVA_STUB_RECORD=" + recordFile()};
    std::vector<std::vector<std::string>> programs = {{"/bin/true"}};
    // Joins the table only where the program is installed and executable; "-e 0" lets it evaluate
    // a constant and exit.
    if (access(KESTROVA_NODE_PROGRAM, X_OK) == 0) programs.push_back({KESTROVA_NODE_PROGRAM, "-e", "0"});
    for (const std::vector<std::string>& program : programs) {
        SCOPED_TRACE(program[0]);
        const testsupport::ChildResult result = testsupport::runProgram(program[0], program, environment, "");
        EXPECT_EQ(0, result.exitCode) << result.output;
        // Not even the log directory may exist: a bootstrap that started and then gave up would
        // have left one.
        EXPECT_THAT(list(storage()), Not(Contains("log")));
        EXPECT_THAT(recorded(), IsEmpty());
    }
}

}  // namespace
}  // namespace loadertest
