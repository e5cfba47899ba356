// The loader as a Varnish VMOD: the real libkestrovaloader.so opened by the
// VarnishHost C program (which exports the release text as "VCS_version"),
// the stub Varnish agent beside it, the link directory in a private TMPDIR.
// Every host run is a child of this test process, so all runs share one
// parent id, as the processes of one Varnish master do.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "JavaHostFixture.h"
#include "technology/varnish/VarnishVersion.h"

namespace loadertest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Starts a host program that opens the loader and hands it a release text, then checks which
// module tables were filled, whether the agent was loaded and which links were recorded.
// runVarnish sorts the host's output into answers_ and console_, and filledTables reduces the
// answers to the tables that hold something. The link tests first arrange the link directory, then
// run the host, then compare console lines, links and answers. The final test calls the version
// parser directly, with no host.
const std::vector<std::string> OLD_TABLES = {"Vmod_Name", "Vmod_Func",        "Vmod_Proto",
                                             "Vmod_Spec", "Vmod_Varnish_ABI", "Vmod_Id"};
// Which names get filled depends on the release: 3.0.7 fills the unprefixed set, 4.0.0 the
// prefixed set without the Data table, and 4.1.3 and 5.1.2 the Data table alone.
const std::vector<std::string> NEW_TABLES = {"Vmod_kestrovavarnish_Name",  "Vmod_kestrovavarnish_Func",
                                             "Vmod_kestrovavarnish_Proto", "Vmod_kestrovavarnish_Spec",
                                             "Vmod_kestrovavarnish_ABI",   "Vmod_kestrovavarnish_Data"};

class VarnishEntryTest : public JavaHostFixture {
protected:
    VarnishEntryTest() { scratch_.makeDirectory("tmp", 0700); }

    std::string linkDirectory() const { return scratch_.at("tmp/kestrovavarnish." + std::to_string(getuid())); }
    // Uses the pid of this test process, because the hosts are its children and the links are
    // named after their parent. With uid 1000 and pid 4711 the path ends in
    // "kestrovavarnish.1000/home-4711".
    std::string homeLink() const { return linkDirectory() + "/home-" + std::to_string(getpid()); }
    std::string agentLink() const { return linkDirectory() + "/agent-" + std::to_string(getpid()); }

    // Runs the host; answers_ gets its "name=value" lines, console_ the loader's lines.
    void runVarnish(const std::string& version, std::vector<std::string> environment = {},
                    const std::string& loader = "", const std::string& agent = "",
                    const std::string& host = "VarnishHost") {
        environment.push_back("TMPDIR=" + scratch_.at("tmp"));
        // Switched on for each run, so the tests that expect an empty console_ prove silence and
        // not just disabled logging.
        environment.push_back("QV_INITIALLOGGING=true");
        // An empty path selects the fixture's own loader copy and the stub agent in the same
        // directory.
        const std::string loaderPath = loader.empty() ? loaderCopy() : loader;
        const std::string agentPath = agent.empty() ? scratch_.at("loader/libkestrovavarnish.so") : agent;
        // Some tests run the host twice; without clearing, answers of the first run could satisfy
        // checks meant for the second.
        answers_.clear();
        console_.clear();
        for (const std::string& line : runHostHelper(host, {version, loaderPath, agentPath}, environment)) {
            const size_t equals = line.find('=');
            // A line with a bracket counts as the loader's even if it contains an equals sign.
            // Answers are split at the first equals sign, so a value may contain further ones.
            if (line.find('[') == std::string::npos && equals != std::string::npos) {
                answers_[line.substr(0, equals)] = line.substr(equals + 1);
            } else {
                console_ += line + "\n";
            }
        }
    }
    // The tables that hold anything, with what they hold.
    std::map<std::string, std::string> filledTables() const {
        std::map<std::string, std::string> filled;
        for (const std::vector<std::string>* tables : {&OLD_TABLES, &NEW_TABLES}) {
            for (const std::string& table : *tables) {
                auto found = answers_.find(table);
                if (found == answers_.end()) {
                    // A table the host did not report is entered under a marker, so the comparison
                    // with the expected map fails instead of treating it like a table full of
                    // zeros.
                    filled[table] = "(missing)";
                } else if (found->second != "zero") {
                    filled[table] = found->second;
                }
            }
        }
        return filled;
    }
    std::string linkTarget(const std::string& link) const {
        char target[4096];
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        // readlink does not terminate the buffer, so the string is built from the returned length.
        // A failure, such as no link at that path, gives an empty string.
        return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
    }
    bool exists(const std::string& path) const {
        struct stat info;
        // lstat looks at the entry itself. The tests create links to "/nonexistent", and stat
        // would follow them and report them as absent.
        return lstat(path.c_str(), &info) == 0;
    }

    std::map<std::string, std::string> answers_;
    std::string console_;
};

TEST_F(VarnishEntryTest, TheHostsReleaseChoosesTheTablesThatAreCopied) {
    placeStub("full", "loader", "kestrovavarnish");
    using Tables = std::map<std::string, std::string>;
    struct Case {
        std::string version;
        Tables tables;
        bool links;
    };
    // "prefix:37" goes with the length 37 checked below: the Func table is filled for that many
    // bytes only. The last three rows are texts for which no agent is loaded: an unsupported
    // release, one with two numbers instead of three, and "null".
    const std::vector<Case> cases = {
        {"varnish-4.1.3 revision 5e3b6d2", {{"Vmod_kestrovavarnish_Data", "equal"}}, false},
        {"varnish-plus-4.0.0 revision x",
         {{"Vmod_kestrovavarnish_Name", "equal"},
          {"Vmod_kestrovavarnish_Func", "prefix:37"},
          {"Vmod_kestrovavarnish_Proto", "equal"},
          {"Vmod_kestrovavarnish_Spec", "equal"},
          {"Vmod_kestrovavarnish_ABI", "equal"}},
         false},
        {"varnish-3.0.7 revision y",
         {{"Vmod_Name", "equal"},
          {"Vmod_Func", "prefix:37"},
          {"Vmod_Proto", "equal"},
          {"Vmod_Spec", "equal"},
          {"Vmod_Varnish_ABI", "equal"},
          {"Vmod_Id", "equal"}},
         false},
        {"varnish-5.1.2 revision z", {{"Vmod_kestrovavarnish_Data", "equal"}}, true},
        {"varnish-6.0.0 revision w", {}, false},
        {"varnish-5.1 revision v", {}, false},
        {"null", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Removed before each case, so that a directory found afterwards was made by this run;
        // among these releases just 5.1.2 creates it.
        ASSERT_EQ(0, testsupport::runShell("rm -rf '" + linkDirectory() + "'").exitCode);
        runVarnish(c.version);
        EXPECT_EQ(c.tables, filledTables());
        EXPECT_EQ(c.tables.empty() ? "none" : "loaded", answers_["agent"]);
        // The two layouts with a Name table also carry a length. For 4.1.3 both counts are 0, so
        // the prefixed length variable is read and must still be "0".
        const bool layoutWithLength = c.tables.count("Vmod_Name") + c.tables.count("Vmod_kestrovavarnish_Name") > 0;
        EXPECT_EQ(layoutWithLength ? "37" : "0",
                  answers_[c.tables.count("Vmod_Name") > 0 ? "Vmod_Len" : "Vmod_kestrovavarnish_Len"]);
        EXPECT_EQ(c.links, exists(linkDirectory()));
        if (c.tables.empty()) {
            EXPECT_EQ("", console_);
        }
    }
}

TEST_F(VarnishEntryTest, AProcessThatIsNoVarnishHostIsLeftAlone) {
    placeStub("full", "loader", "kestrovavarnish");
    // No symbol at all, and one that holds the text instead of its address
    // (reading it as an address would crash the host).
    for (const char* host : {"NoVarnishHost", "ArrayVarnishHost"}) {
        SCOPED_TRACE(host);
        runVarnish("null", {}, "", "", host);
        EXPECT_EQ("none", answers_["agent"]);
        EXPECT_TRUE(filledTables().empty());
        EXPECT_EQ("", console_);
        // Being left alone includes the disk: neither a log directory nor a link directory may
        // appear.
        EXPECT_FALSE(exists(storage() + "/log"));
        EXPECT_FALSE(exists(linkDirectory()));
    }
}

TEST_F(VarnishEntryTest, TablesNeverTakeMoreThanTheAgentHolds) {
    placeStub("full", "loader", "kestrovavarnish");
    runVarnish("varnish-3.0.7 revision y", {"KESTROVA_STUB_VMOD_LEN=1201"});
    // The name is copied before the Func table is refused, and none of the tables after it is
    // filled. The length variable nevertheless holds the agent's 1201.
    EXPECT_EQ((std::map<std::string, std::string>{{"Vmod_Name", "equal"}}), filledTables());
    EXPECT_EQ("1201", answers_["Vmod_Len"]);
    EXPECT_EQ(1u,
              countLines(bootstrapLog("varnish"), util::Log::LOG_SEVERE,
                         "bootstrap: Failed to export the 'Vmod_Func' symbol due to too less memory for the symbol"))
        << bootstrapLog("varnish");

    // An agent whose data table is shorter than the loader's: the rest stays zero.
    placeStub("small", "loader", "kestrovavarnish");
    runVarnish("varnish-4.1.3 revision 5e3b6d2");
    EXPECT_EQ((std::map<std::string, std::string>{{"Vmod_kestrovavarnish_Data", "prefix:16"}}), filledTables());
}

TEST_F(VarnishEntryTest, TheFirstProcessOfAMasterRecordsTheLinksAndLaterOnesReuseThem) {
    // A number no process can have, so links that carry it count as left over from a master that
    // is gone.
    const std::string stale = std::to_string(4194305);  // above any pid_max
    scratch_.makeDirectory("tmp/kestrovavarnish." + std::to_string(getuid()), 0755);
    // "home-1-2" does not have the form of a name followed by one pid, so the cleanup has to leave
    // it in place while both stale links disappear.
    for (const std::string& name : {"home-" + stale, "agent-" + stale, std::string("home-1-2")}) {
        ASSERT_EQ(0, symlink("/nonexistent", (linkDirectory() + "/" + name).c_str()));
    }
    placeStub("full", "loader", "kestrovavarnish");
    runVarnish("varnish-5.1.2 revision z");
    EXPECT_THAT(console_, HasSubstr("Retaining home path: " + home() + "\n"));
    EXPECT_THAT(console_, HasSubstr("Retaining agent path: " + loaderCopy() + "\n"));
    EXPECT_EQ(home(), linkTarget(homeLink()));
    EXPECT_EQ(loaderCopy(), linkTarget(agentLink()));
    struct stat info;
    ASSERT_EQ(0, lstat(linkDirectory().c_str(), &info));
    // The mask drops the file type and keeps the permission and special bits: a directory's 040755
    // becomes 0755.
    EXPECT_EQ(0755u, info.st_mode & 07777);
    EXPECT_FALSE(exists(linkDirectory() + "/home-" + stale));
    EXPECT_FALSE(exists(linkDirectory() + "/agent-" + stale));
    EXPECT_TRUE(exists(linkDirectory() + "/home-1-2"));
    EXPECT_EQ("equal", answers_["Vmod_kestrovavarnish_Data"]);
    // The first process records the paths and reuses none, so the variable stays unset; the later
    // run below finds it set to the recorded loader.
    EXPECT_EQ("(unset)", answers_["QV_ORIGINAL_AGENTPATH"]);
    // The load ran after the loader's own static objects were built: the
    // version handed over is whole.
    EXPECT_THAT(recorded(), Contains("kestrovavarnish:setBootstrapped2(1,153,228,0,20180924-162843)"));

    // A later process of the master, from a renamed copy: the recorded home and agent.
    const std::string copy = install(loaderCopy(), "vmod/_vmod_kestrovavarnish.1a2b");
    // QV_HOME is passed empty, so the home has to come from the recorded link. The expected agent
    // path is likewise that of the first loader and not of the renamed copy.
    runVarnish("varnish-5.1.2 revision z", {"QV_HOME="}, copy);
    EXPECT_THAT(console_, HasSubstr("Reusing home path stored before: " + home() + "\n"));
    EXPECT_THAT(console_, HasSubstr("Reusing agent path stored before: " + loaderCopy() + "\n"));
    EXPECT_EQ(home(), answers_["QV_HOME"]);
    EXPECT_EQ(loaderCopy(), answers_["QV_ORIGINAL_AGENTPATH"]);
    EXPECT_EQ("equal", answers_["Vmod_kestrovavarnish_Data"]);
}

TEST_F(VarnishEntryTest, SuspiciousLinksStopTheAgent) {
    placeStub("full", "loader", "kestrovavarnish");
    // Has the loader's file name in another directory, so it passes the name check and the
    // comparison of the contents decides.
    const std::string other = install(loaderCopy(), "other/libkestrovaloader.so");
    const std::string foreign = scratch_.write("lib/libfoo.so", "not a kestrova library");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string line;
        bool started;
    };
    const auto linkAgentTo = [this](const std::string& target) {
        scratch_.makeDirectory("tmp/kestrovavarnish." + std::to_string(getuid()), 0755);
        // ASSERT_EQ needs a function returning void and leaves just this lambda: after a failure
        // here the case still goes on to run the host.
        ASSERT_EQ(0, symlink(target.c_str(), agentLink().c_str()));
    };
    const std::vector<Case> cases = {
        {"a link to a foreign library", [&] { linkAgentTo(foreign); },
         "Aborting agent start due to a suspicious agent link -- The symbolic link for agent path (determined from " +
             agentLink() + ") doesn't point to a kestrova library (" + foreign + ")",
         false},
        {"the same name with other bytes",
         [&] {
             scratch_.write("other/libkestrovaloader.so", "other bytes");
             linkAgentTo(other);
         },
         "Aborting agent start due to an inconsistent installation -- MD5 checksums of " + other +
             " (determined from " + agentLink() + ") and " + loaderCopy() + " don't match",
         false},
        {"the same name with equal bytes",
         [&] {
             // Puts the real bytes back in case the case before overwrote this file, which makes
             // the checksums match.
             install(loaderCopy(), "other/libkestrovaloader.so");
             // A reused loader path also moves the place where the agent is looked for, so a stub
             // has to stand beside the linked loader; runVarnish gets its path below.
             placeStub("full", "other", "kestrovavarnish");
             linkAgentTo(other);
         },
         "Reusing agent path stored before: " + other, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, testsupport::runShell("rm -rf '" + linkDirectory() + "'").exitCode);
        c.prepare();
        runVarnish("varnish-5.1.2 revision z", {}, "",
                   c.started ? scratch_.at("other/libkestrovavarnish.so") : std::string());
        EXPECT_THAT(console_, HasSubstr(c.line + "\n"));
        // The variable names the linked loader just when the link was accepted. In the refused
        // cases no agent is loaded and the Data table stays zero.
        EXPECT_EQ(c.started ? other : "(unset)", answers_["QV_ORIGINAL_AGENTPATH"]);
        EXPECT_EQ(c.started ? "loaded" : "none", answers_["agent"]);
        EXPECT_EQ(c.started ? "equal" : "zero", answers_["Vmod_kestrovavarnish_Data"]);
    }
}

TEST_F(VarnishEntryTest, LinksInAnUnsafeDirectoryAreNeitherReadNorWritten) {
    placeStub("full", "loader", "kestrovavarnish");
    const std::string elsewhere = scratch_.makeDirectory("elsewhere", 0755);
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // Both links are correct in themselves, so a refusal can come only from the state of the
    // directory.
    const auto withLinks = [this](mode_t mode) {
        scratch_.makeDirectory("tmp/kestrovavarnish." + std::to_string(getuid()), 0755);
        ASSERT_EQ(0, symlink(home().c_str(), homeLink().c_str()));
        ASSERT_EQ(0, symlink(loaderCopy().c_str(), agentLink().c_str()));
        // A stale entry, which only the user's own safe directory may lose.
        ASSERT_EQ(0, symlink("/nonexistent", (linkDirectory() + "/home-4194305").c_str()));
        // Done last and with chmod, because the umask does not apply to it: 0777 arrives in full,
        // whereas a mkdir under umask 022 would give 0755.
        ASSERT_EQ(0, chmod(linkDirectory().c_str(), mode));
    };
    std::vector<Case> cases = {
        {"writable by all", [&] { withLinks(0777); }},
        {"a symbolic link",
         [&] {
             // The target directory has mode 0755 and holds correct links too, so what gets
             // refused is that the directory's own path is a symbolic link.
             ASSERT_EQ(0, symlink(elsewhere.c_str(), linkDirectory().c_str()));
             ASSERT_EQ(0, symlink(home().c_str(), (elsewhere + "/home-" + std::to_string(getpid())).c_str()));
             ASSERT_EQ(0, symlink(loaderCopy().c_str(), (elsewhere + "/agent-" + std::to_string(getpid())).c_str()));
         }},
    };
    // Only root can hand the directory to another user.
    if (getuid() == 0) {
        cases.push_back({"owned by another user", [&] {
                             withLinks(0755);
                             // The mode stays at the accepted 0755, which leaves the owner as the
                             // reason for refusing. lchown acts on the entry itself and would not
                             // follow a link.
                             ASSERT_EQ(0, lchown(linkDirectory().c_str(), 65534, 65534));
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The star stands outside the quotes so that the shell expands it: "elsewhere" is emptied
        // but kept as a link target. Where the link directory is a symbolic link, rm removes the
        // link and not what it points to.
        ASSERT_EQ(0, testsupport::runShell("rm -rf '" + linkDirectory() + "' '" + elsewhere + "'/*").exitCode);
        c.prepare();
        runVarnish("varnish-5.1.2 revision z");
        for (const std::string& link : {homeLink(), agentLink()}) {
            EXPECT_THAT(console_, HasSubstr("Abort reading the symlink " + link +
                                            " due to suspicious link location -- Verification of the link location (" +
                                            linkDirectory() + ") failed\n"));
        }
        // Having refused to read the links, the same run must also refuse to write them, one line
        // for each.
        EXPECT_THAT(console_, HasSubstr("Abort creating the symlink " + homeLink() + " to " + home()));
        EXPECT_THAT(console_, HasSubstr("Abort creating the symlink " + agentLink() + " to " + loaderCopy()));
        EXPECT_EQ("(unset)", answers_["QV_ORIGINAL_AGENTPATH"]);
        // That case does not call withLinks, so it has no stale entry to look for.
        if (std::string(c.name) != "a symbolic link") {
            EXPECT_TRUE(exists(linkDirectory() + "/home-4194305"));
        }
    }
}

TEST(VarnishVersionTest, ReleaseTextsGiveFamilyAndNumbers) {
    using technology::varnish::VarnishVersion;
    struct Case {
        const char* text;
        std::int32_t id;
        bool plus;
        std::int32_t major, minor, patch;
    };
    // A third part that is not a number, or too large for 32 bits like 99999999999, makes the
    // whole text UNKNOWN, just as an absent one does.
    const Case cases[] = {
        {"varnish-4.1.3 revision 5e3b6d2", VarnishVersion::VERSION_4_1, false, 4, 1, 3},
        {"varnish-plus-4.0.0 revision x", VarnishVersion::VERSION_4_0, true, 4, 0, 0},
        {"varnish-3.0.7 revision y", VarnishVersion::VERSION_3_0_7, false, 3, 0, 7},
        {"varnish-5.1.2 revision z", VarnishVersion::VERSION_5_1, false, 5, 1, 2},
        {"varnish-6.0.0 revision w", VarnishVersion::UNKNOWN, false, -1, -1, -1},
        {"varnish-5.1 revision v", VarnishVersion::UNKNOWN, false, -1, -1, -1},
        {"varnish-4.1.x revision v", VarnishVersion::UNKNOWN, false, -1, -1, -1},
        {"varnish-4.1.99999999999 revision v", VarnishVersion::UNKNOWN, false, -1, -1, -1},
        {"", VarnishVersion::UNKNOWN, false, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const VarnishVersion version = technology::varnish::parseVarnishVersion(c.text);
        EXPECT_EQ(c.id, version.versionId);
        // For unknown versions the plus flag and the numbers are not compared; the -1 columns in
        // those rows are fillers.
        if (version.isKnown()) {
            EXPECT_EQ(c.plus, version.isPlus);
            EXPECT_EQ(c.major, version.version.major);
            EXPECT_EQ(c.minor, version.version.minor);
            EXPECT_EQ(c.patch, version.version.patch);
        }
    }
    // The weighted order, not the numbers one by one, decides "at least 5.1.0".
    const technology::varnish::SemanticVersion v510 = {5, 1, 0};
    EXPECT_TRUE((technology::varnish::SemanticVersion{4, 9, 9}).isLessThan(v510));
    // Here the minor number outweighs the lower major one: 4.12.0 does not count as less than
    // 5.1.0, although comparing 4 with 5 first would say so.
    EXPECT_FALSE((technology::varnish::SemanticVersion{4, 12, 0}).isLessThan(v510));
    // The inner parser throws on two numbers, while parseVarnishVersion reports the same "5.1"
    // inside a release text as UNKNOWN.
    EXPECT_THROW(technology::varnish::parseSemanticVersion("5.1"), std::invalid_argument);
}

}  // namespace
}  // namespace loadertest
