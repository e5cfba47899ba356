// The loader's exports as a host sees them: the real libkestrovaloader.so in a
// plain host process (the LoaderHost helper), against a scratch installation.
#include <sys/stat.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LoaderFixture.h"
#include "testsupport/TestPlaces.h"

namespace loadertest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string PLATFORM = "linux-x86-64";

class LoaderExportsTest : public LoaderFixture {
protected:
    // A library file below the scratch directory (its content does not matter).
    std::string agentLibrary(const std::string& relative, mode_t mode = 0755) {
        std::string file = scratch_.write(relative,
                                          "\x7f"
                                          "ELF");
        chmod(file.c_str(), mode);
        return file;
    }
    // Creates the runtime directory with a first run, writes the persisted
    // path file there and forgets the first run's log.
    void persist(const std::string& content, mode_t mode = 0644) {
        run({"resolve:nodejs"});
        ASSERT_FALSE(runtimeDirectory().empty());
        std::string file = runtimeDirectory() + "/binary_" + PLATFORM;
        testsupport::writeFile(file, content);
        chmod(file.c_str(), mode);
        testsupport::runShell("rm -rf '" + storage() + "/log/nodejs'");
    }
    void writeDefault(const std::string& content, mode_t mode = 0644) {
        std::string file = scratch_.write("home/agent/conf/runtime/default/nodejs/binary_" + PLATFORM, content);
        chmod(file.c_str(), mode);
    }
};

TEST_F(LoaderExportsTest, OnlyTheEntryPointsAreExported) {
    // Exactly the names of the version script's global list, each of them defined.
    testsupport::ChildResult listed =
        testsupport::runShell("sed -n '/global:/,/local:/p' '" + testsupport::sourcePath("loader/loader.version") +
                              "' | grep -v ':' | tr -d ' ;' | LC_ALL=C sort");
    testsupport::ChildResult symbols =
        testsupport::runShell("nm -D --defined-only '" + library() + "' | awk '{print $3}' | LC_ALL=C sort");
    EXPECT_THAT(listed.output, HasSubstr("getCoreAgentPath\n"));
    EXPECT_EQ(listed.output, symbols.output);
}

// Each case is one host process: where the path files point, what comes back
// and which log line says why.
struct CandidateCase {
    const char* name;
    const char* persisted;           // null: no persisted path file
    const char* defaultFile;         // null: no default path file
    std::vector<const char*> files;  // agent libraries to create below the scratch directory
    const char* expected;            // below the scratch directory; null: no path
    std::vector<const char*> logged;
};

TEST_F(LoaderExportsTest, PathFileCandidates) {
    const std::vector<CandidateCase> cases = {
        {"relative below storage", "  lib/x.so \n", nullptr, {"storage/lib/x.so"}, "storage/lib/x.so", {}},
        {"relative below home only",
         "lib/x.so\n",
         nullptr,
         {"home/lib/x.so"},
         "home/lib/x.so",
         {"Cannot use persisted agent binary path '$S/storage/lib/x.so' as it is not readable"}},
        {"default when no persisted file",
         nullptr,
         "lib/d.so",
         {"home/lib/d.so"},
         "home/lib/d.so",
         {"Could not read persisted agent binary path: "}},
        {"absolute unreadable, tried per base",
         "$S/missing.so",
         "lib/d.so",
         {"home/lib/d.so"},
         "home/lib/d.so",
         {"Cannot use persisted agent binary path '$S/missing.so' as it is not readable"}},
        {"neither file",
         nullptr,
         nullptr,
         {},
         nullptr,
         {"Could not read persisted agent binary path: ", "Could not read default agent binary path: "}},
        {"blank path file", "  \n", nullptr, {}, nullptr, {"Could not read default agent binary path: "}},
    };
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::runShell("rm -rf '" + storage() + "' '" + home() + "' && mkdir -m 700 '" + storage() +
                              "' && mkdir -p '" + home() + "/agent/conf'");
        auto expand = [this](std::string text) {
            for (size_t at = text.find("$S"); at != std::string::npos; at = text.find("$S")) {
                text.replace(at, 2, scratch_.path());
            }
            return text;
        };
        for (const char* file : c.files) agentLibrary(file);
        if (c.defaultFile != nullptr) writeDefault(c.defaultFile);
        if (c.persisted != nullptr) persist(expand(c.persisted));
        std::vector<std::string> output = run({"resolve:nodejs", "resolve:nodejs"});
        const std::string expected = c.expected != nullptr ? "path=" + scratch_.at(c.expected) : "path=null";
        EXPECT_THAT(output, ElementsAre(expected, expected));
        const std::string log = bootstrapLog();
        for (const char* line : c.logged) EXPECT_THAT(log, HasSubstr(expand(line)));
    }
}

TEST_F(LoaderExportsTest, UntrustedLibrariesAndPathFilesAreSkipped) {
    agentLibrary("storage/lib/x.so", 0775);
    agentLibrary("home/lib/x.so");
    persist("lib/x.so");
    EXPECT_THAT(run({"resolve:nodejs"}), ElementsAre("path=" + scratch_.at("home/lib/x.so")));
    EXPECT_THAT(bootstrapLog(), HasSubstr("Cannot use persisted agent binary path '" + scratch_.at("storage/lib/x.so") +
                                          "': writable by group or others"));

    chmod(scratch_.at("home/lib/x.so").c_str(), 0757);
    EXPECT_THAT(run({"resolve:nodejs"}), ElementsAre("path=null"));

    chmod(scratch_.at("home/lib/x.so").c_str(), 0755);
    chmod((runtimeDirectory() + "/binary_" + PLATFORM).c_str(), 0666);
    EXPECT_THAT(run({"resolve:nodejs"}), ElementsAre("path=null"));
    EXPECT_THAT(bootstrapLog(), HasSubstr("writable by group or others"));
}

TEST_F(LoaderExportsTest, FoldersThatOthersMayWriteAreNotTrusted) {
    agentLibrary("storage/open/x.so");
    agentLibrary("home/open/x.so");
    chmod(scratch_.at("storage/open").c_str(), 0777);
    persist("open/x.so");
    EXPECT_THAT(run({"resolve:nodejs"}), ElementsAre("path=" + scratch_.at("home/open/x.so")));
    EXPECT_THAT(bootstrapLog(),
                HasSubstr("Cannot use persisted agent binary path '" + scratch_.at("storage/open/x.so") +
                          "': folder '" + scratch_.at("storage/open") + "' writable by group or others"));

    // A default path file in such a folder is not read.
    testsupport::runShell("rm -rf '" + storage() + "/agent' '" + storage() + "/log'");
    writeDefault("open/x.so");
    chmod(scratch_.at("home/agent/conf/runtime").c_str(), 0775);
    EXPECT_THAT(run({"resolve:nodejs"}), ElementsAre("path=null"));
    EXPECT_THAT(bootstrapLog(),
                HasSubstr("Could not read default agent binary path: File/Path='" +
                          scratch_.at("home/agent/conf/runtime/default/nodejs/binary_" + PLATFORM) + "' : folder '" +
                          scratch_.at("home/agent/conf/runtime") + "' writable by group or others"));
}

TEST_F(LoaderExportsTest, UnknownTypesGiveNullAndLeaveTheResolutionAlone) {
    agentLibrary("home/lib/d.so");
    writeDefault("lib/d.so");
    const std::string found = "path=" + scratch_.at("home/lib/d.so");
    EXPECT_THAT(run({"resolve:null", "resolve:unknown", "resolve:NodeJS", "version", "resolve:nodejs", "resolve:NodeJS",
                     "resolve:java"},
                    {"QV_INITIALLOGGING=true"}),
                ElementsAre("path=null", "path=null", "path=null", "version=null", found, "path=null", found));
}

TEST_F(LoaderExportsTest, UnknownTypeLineReachesTheConsoleWithInitialLogging) {
    testsupport::ChildResult result = testsupport::runShell(
        "QV_INITIALLOGGING=true QV_HOME='" + home() + "' QV_STORAGE='" + storage() + "' QV_STANDALONE=false '" +
        testsupport::helperPath("LoaderHost") + "' '" + library() + "' resolve:NodeJS 2>&1");
    EXPECT_THAT(result.output, HasSubstr("getCoreAgentPath: unknown agent type 'NodeJS'"));
}

TEST_F(LoaderExportsTest, SixteenFirstCallsRunOneResolution) {
    agentLibrary("home/lib/d.so");
    writeDefault("lib/d.so");
    EXPECT_THAT(run({"threads:16:nodejs"}), ElementsAre("distinct=1", "path=" + scratch_.at("home/lib/d.so")));
    EXPECT_EQ(1u, occurrences(bootstrapLog(), "Corvaline Bootstrap Agent 1.153.228.20180924-162843"));
}

TEST_F(LoaderExportsTest, BootstrapLogNamesTheLoaderAndItsDigest) {
    run({"resolve:nodejs"});
    std::string digest = testsupport::runShell("md5sum '" + library() + "' | cut -c1-32").output;
    digest.erase(digest.find_last_not_of('\n') + 1);
    char real[4096];
    ASSERT_NE(nullptr, realpath(library().c_str(), real));
    const std::string log = bootstrapLog();
    EXPECT_THAT(log, HasSubstr("Corvaline Bootstrap Agent 1.153.228.20180924-162843"));
    EXPECT_THAT(log, HasSubstr("Bootstrap Library: " + std::string(real) + " (md5: " + digest + ")"));
}

TEST_F(LoaderExportsTest, BootstrapLogNames) {
    run({"resolve:nodejs"}, {"LOADER_OPTIONS=logfile=" + scratch_.at("logs/agent.log")});
    EXPECT_THAT(list(scratch_.at("logs")), Contains(HasSubstr("agent_bootstrap")));
    testsupport::runShell("rm -rf '" + storage() + "/log'");
    run({"resolve:nodejs"}, {"LOADER_OPTIONS=loglevel=none"});
    EXPECT_THAT(list(storage() + "/log/nodejs"), Not(Contains(HasSubstr("_bootstrap"))));
}

// The version record: what was handed over, and what the loader reports.
TEST_F(LoaderExportsTest, VersionRecordAndHandOverState) {
    const std::string longStamp(40, 's');
    const std::string longPath(3000, 'p');
    struct VersionCase {
        std::vector<std::string> steps;
        std::vector<std::string> expected;
    };
    const std::vector<VersionCase> cases = {
        {{"version", "waitConsumed"}, {"version=null", "waitConsumed=0"}},
        {{"resolve:nodejs", "version", "waitConsumed"},
         {"path=null", "version=1.153.228.0.20180924-162843", "waitConsumed=0"}},
        {{"set2:2,3,4,5,x", "resolve:nodejs", "version"}, {"path=null", "version=2.3.4.0.x"}},
        {{"set:2,3,4,x", "resolve:nodejs", "version"}, {"path=null", "version=2.3.4.0.x"}},
        {{"set2:2,3,4,5," + longStamp, "resolve:nodejs", "version"},
         {"path=null", "version=2.3.4.0." + longStamp.substr(0, 32)}},
        {{"wait:7500000", "resolve:nodejs", "waitConsumed", "set2:9,9,9,9,y", "resolve:nodejs", "version"},
         {"path=null", "waitConsumed=7500000", "path=null", "version=1.153.228.0.20180924-162843"}},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.steps.front());
        EXPECT_EQ(c.expected, run(c.steps));
    }
    // A handed-over core path, however long, is only stored.
    EXPECT_THAT(run({"core:/" + longPath, "resolve:nodejs"}), ElementsAre("path=null"));
}

// What a load registers as secrets (the token, a server URL's password, a
// secret-named variable) must go with the library as well.
const std::vector<std::string> SECRETS = {
    "LOADER_OPTIONS=tenanttoken=tOkEn-0123456789abcdef,server=http://u:pAss-0123456789@127.0.0.1:9/communication",
    "DB_PASSWORD=db-pass-0123456789"};

TEST_F(LoaderExportsTest, NothingOfTheLoaderStaysAfterUnloading) {
    agentLibrary("home/lib/d.so");
    writeDefault("lib/d.so");
    EXPECT_THAT(run({"resolve:nodejs", "unload"}),
                ElementsAre("path=" + scratch_.at("home/lib/d.so"), "mapped=0", "store=none"));
    EXPECT_THAT(run({"resolve:nodejs", "unload"}, SECRETS),
                ElementsAre("path=" + scratch_.at("home/lib/d.so"), "mapped=0", "store=none"));
}

// Every unload must take back all that the loader allocated: a host that loads
// it again and again must not grow. 200 cycles of a leak as small as one path
// file's text would pass the bound; one of a cached command-line area, or of
// the tables of the secrets each load registers, would not.
TEST_F(LoaderExportsTest, LoadUnloadCyclesDoNotGrowTheHostsHeap) {
    agentLibrary("home/lib/d.so");
    writeDefault("lib/d.so");
#if defined(__SANITIZE_THREAD__)
    // Each load hashes the instrumented loader library (seconds a cycle here);
    // the heap's growth is measured in the other builds.
    const std::vector<std::string> output = run({"cycles:20:nodejs"}, SECRETS);
#else
    const std::vector<std::string> output = run({"cycles:200:nodejs"}, SECRETS);
#endif
    ASSERT_EQ(2u, output.size()) << ::testing::PrintToString(output);
    ASSERT_EQ(0u, output[0].rfind("growth=", 0)) << output[0];
    EXPECT_LT(std::atoll(output[0].c_str() + 7), 2LL * 1024 * 1024) << output[0];
    EXPECT_EQ("mapped=0", output[1]);
}

}  // namespace
}  // namespace loadertest
