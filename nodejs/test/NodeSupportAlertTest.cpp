// Node.js support alerts with a fixed wall clock: the hourly limit per kind,
// the crash report of a forced request shortly before shutdown, the summary
// lines, and the scrambled script archive read back by unzip.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Node/NodeAgent.h"
#include "Node/NodeSupportAlertBuilder.h"
#include "Node/SupportAlertRequest.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

// Each test moves a global clock by hand, sends alert requests to an agent that stores its files
// in a scratch directory, and judges the outcome by the agent's request state and the files below
// log/. The clock counts microseconds, so an hour is 3600 * 1000000. The request state carries
// over between the calls of one test, so the order of requests and clock steps decides whether a
// request passes the limit. Archive tests undo the scrambling and hand the result to command line
// zip tools.
const std::int64_t HOUR = 3600000000LL;
std::int64_t fakeNow = 0;
std::int64_t fakeClock() { return fakeNow; }

// A directory that can't be opened gives an empty list, so a count taken before the first report
// exists is simply 0. Sorting removes the unspecified order of readdir.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class NodeSupportAlertTest : public ::testing::Test {
protected:
    NodeSupportAlertTest()
        : agent_(new Node::NodeAgent("loglevelcon=none,storage=" + storage_.path(), "/x/libkestrovanode_48.node",
                                     nullptr)) {
        // The clock outlives a fixture, so it is set back here; otherwise a test would start at
        // whatever time the previous one reached.
        fakeNow = 1000 * HOUR;
        agent_->setSupportAlertClockForTest(&fakeClock);
    }

    void request(bool agentRelevant, bool forced, std::vector<std::string> modules = {},
                 const std::string& message = "TypeError: x is undefined") {
        agent_->generateSupportAlert(message, "/usr/bin/node", agentRelevant, forced, modules);
    }
    // The texts of every file named `file` in the folders below `base`.
    std::vector<std::string> filesBelow(const std::string& base, const std::string& file) {
        std::vector<std::string> texts;
        for (const std::string& folder : entriesOf(base)) {
            const std::string text = testsupport::readFile(base + "/" + folder + "/" + file);
            // A file that reads as empty counts like a missing one, so an empty result means that
            // no folder holds such a file with content.
            if (!text.empty()) texts.push_back(text);
        }
        return texts;
    }

    // Must stay declared before agent_: the agent's storage setting is built from this path, and
    // members are destroyed in reverse order, so the agent is gone before its directory.
    testsupport::ScratchDirectory storage_{"kestrova-node-alert"};
    std::unique_ptr<Node::NodeAgent> agent_;
};

TEST_F(NodeSupportAlertTest, limitsEachKindToOneAlertAnHourUnlessForced) {
    // Held by reference, so each check below reads the state as the latest request left it. A
    // request that passes stamps the clock's time for its kind; a throttled one leaves the stamp
    // alone.
    const Node::SupportAlertRequest& state = agent_->getSupportAlertRequest();
    const std::int64_t first = fakeNow;
    request(false, false);
    EXPECT_EQ(first, state.lastOtherAlert);
    // The other kind has its own limit.
    fakeNow += 1;
    request(true, false);
    EXPECT_EQ(first + 1, state.lastAgentRelevantAlert);
    // Exactly an hour later: still throttled; a microsecond more: written.
    fakeNow = first + HOUR;
    request(false, false);
    EXPECT_EQ(first, state.lastOtherAlert);
    fakeNow = first + HOUR + 1;
    request(false, false);
    EXPECT_EQ(first + HOUR + 1, state.lastOtherAlert);
    // Forced passes at once.
    fakeNow += 1000000;
    // Only one second after the previous alert of this kind, so the limit alone would refuse it.
    // The forced alert moves the stamp as well.
    request(false, true);
    EXPECT_EQ(fakeNow, state.lastOtherAlert);
}

TEST_F(NodeSupportAlertTest, writesACrashReportForAForcedRequestLessThanFiveSecondsOld) {
    const Node::SupportAlertRequest& state = agent_->getSupportAlertRequest();
    const std::string reports = storage_.path() + "/log/crashreports";
    // Ages are microseconds between request and shutdown. A forced request 6 s old gives no report
    // and keeps its request time; an unforced one 3 s old gives none but is cleared; a forced one
    // 3 s old is reported and cleared.
    const struct {
        bool forced;
        std::int64_t age;
        bool report;
        bool cleared;
    } cases[] = {{true, 6000000, false, false}, {false, 3000000, false, true}, {true, 3000000, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.forced) + " " + std::to_string(c.age));
        // The cases share one agent and directory, so reports are counted as a difference.
        const std::size_t before = entriesOf(reports).size();
        request(false, c.forced, {}, "Error: boom\n    at f (/app/a.js:1:1)");
        const std::int64_t requested = fakeNow;
        fakeNow += c.age;
        agent_->writeCrashReportIfRequested();
        EXPECT_EQ(c.cleared ? 0 : requested, state.requestTime);
        EXPECT_EQ(before + (c.report ? 1 : 0), entriesOf(reports).size());
        // Two hours take the next case past the hourly limit. Without this step the unforced
        // second case would be throttled by the alert of the first.
        fakeNow += 2 * HOUR;
    }
}

TEST_F(NodeSupportAlertTest, summarisesTheRequestAndArchivesOnlyScriptsOfAnAgentRelevantOne) {
    testsupport::ScratchDirectory app("kestrova-node-app");
    // Index.JS, mypackage.json and the nested package.json belong in the archive: the ending
    // decides, in either case of letters. The .mjs file and app.json must be left out.
    const std::vector<std::string> modules = {
        app.write("lib/Index.JS", "module.exports = 1;\n"), app.write("mypackage.json", "{}\n"),
        app.write("lib/index.mjs", "export default 1;\n"), app.write("app.json", "{}\n"),
        app.write("node_modules/x/package.json", "{\"name\":\"x\"}\n")};
    request(true, false, modules, "Error: first\nsecond");
    const std::string alerts = storage_.path() + "/log/supportalerts";
    const std::vector<std::string> summaries = filesBelow(alerts, "summary.txt");
    ASSERT_EQ(1u, summaries.size());
    const std::string& summary = summaries[0];
    std::string expected =
        "executablePath: /usr/bin/node\nappearsVemorRelevant: true\nclassName: \n"
        "exceptionMessage: Error: first\nsecond\nmoduleCache:\n";
    // The summary lists every module, including those that the archive leaves out.
    for (const std::string& module : modules) expected += "    " + module + "\n";
    EXPECT_NE(std::string::npos, summary.find(expected)) << summary;

    const std::vector<std::string> archives = filesBelow(alerts, "debugbinary");
    ASSERT_EQ(1u, archives.size());
    std::string archive = archives[0];
    // XOR with the same byte is its own inverse, so this step turns the scrambled file back into a
    // plain zip.
    for (char& c : archive) c = static_cast<char>(c ^ Node::NodeSupportAlertBuilder::SCRIPT_ARCHIVE_SCRAMBLE_BYTE);
    testsupport::writeFile(app.at("archive.zip"), archive);
    EXPECT_EQ(0, testsupport::runShell("unzip -tq " + app.at("archive.zip") + " >/dev/null").exitCode);
    // Entry names carry no leading slash: /tmp/a becomes tmp/a.
    const std::string root = app.path().substr(1);
    // zipinfo -1 prints one name per line in archive order, so this also checks that entries
    // follow the order of the module list.
    EXPECT_EQ(root + "/lib/Index.JS\n" + root + "/mypackage.json\n" + root + "/node_modules/x/package.json\n",
              testsupport::runShell("zipinfo -1 " + app.at("archive.zip")).output);
    EXPECT_EQ("module.exports = 1;\n",
              testsupport::runShell("unzip -p " + app.at("archive.zip") + " " + root + "/lib/Index.JS").output);
}

TEST_F(NodeSupportAlertTest, anAlertThatIsNotAgentRelevantCarriesNoArchive) {
    testsupport::ScratchDirectory app("kestrova-node-app");
    // a.js would qualify by its name, so the missing archive can only come from the request not
    // being agent relevant.
    request(false, false, {app.write("a.js", "1;\n")});
    const std::string alerts = storage_.path() + "/log/supportalerts";
    EXPECT_EQ(1u, filesBelow(alerts, "summary.txt").size());
    EXPECT_TRUE(filesBelow(alerts, "debugbinary").empty());
}

TEST(NodeScriptArchiveTest, entryNamesUseSlashesWithoutALeadingOne) {
    const struct {
        const char* path;
        const char* name;
        bool candidate;
    } cases[] = {{"/srv/app/index.js", "srv/app/index.js", true},
                 {"C:\\app\\package.json", "C:/app/package.json", true},
                 {"\\\\server\\x.JS", "server/x.JS", true},
                 {"/a/index.mjs", "a/index.mjs", false},
                 {"/a/app.json", "a/app.json", false},
                 {"js", "js", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.name, Node::NodeSupportAlertBuilder::archiveEntryName(c.path));
        EXPECT_EQ(c.candidate, Node::NodeSupportAlertBuilder::isScriptArchiveCandidate(c.path));
    }
}

}  // namespace
