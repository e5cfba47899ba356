/*
 * Checks the text, mode and refusals of vemordumpproc.log, and the levels kept for each component.
 * The first two tests let the DumpLogWriter helper write in child processes, then read the file
 * back, split it with linesOf and hold each line against PREFIX. The other two call the log
 * functions in the test process itself, where the opened file and the levels outlast a single
 * call, so the order of the calls matters.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dumpproc/base/DumpProcLog.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

using namespace dumpproc;

namespace {

// Line ends are dropped, and a last line without one is returned like the others, so a caller that
// cares must check the end of the text itself.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Level and component are padded to 7 and 10 characters and the number in brackets to at least 5,
// as in "2026-01-01 00:00:00 UTC [  123] info    [general   ] ".
const std::regex PREFIX(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \[[ \d]{5,}\] (severe |warning|info   |debug  ) \[[a-z ]{10}\] )");

}  // namespace

TEST(DumpProcLogTest, twoProcessesAppendWholeLines) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("DumpLogWriter"), "concurrent", scratch.path(), "1000"}, {});
    ASSERT_EQ(0, result.exitCode);
    std::string text = testsupport::readFile(scratch.at("vemordumpproc.log"));
    ASSERT_EQ('\n', text.back());
    // The number expected next from each writer. The two may interleave in any way, but each must
    // count up from 0 without a gap.
    std::map<char, int> next = {{'A', 0}, {'B', 0}};
    int banners = 0;
    // The 64 dots must reach the end of the line, so a line cut short or mixed with the other
    // writer's does not match.
    const std::regex body(R"(writer ([AB]) line (\d{4}) \.{64}$)");
    for (const std::string& line : linesOf(text)) {
        ASSERT_TRUE(std::regex_search(line, PREFIX)) << line;
        std::smatch match;
        if (line.find("] version ") != std::string::npos) {
            ++banners;
            continue;
        }
        ASSERT_TRUE(std::regex_search(line, match, body)) << line;
        char writer = match[1].str()[0];
        EXPECT_EQ(next[writer], std::stoi(match[2].str())) << line;  // each writer's lines in order, none lost
        ++next[writer];
    }
    // The check in the loop cannot notice lines missing at a writer's end; these totals do.
    EXPECT_EQ(1000, next['A']);
    EXPECT_EQ(1000, next['B']);
    // Each of the two processes writes its own banner into the shared file.
    EXPECT_EQ(2, banners);
}

TEST(DumpProcLogTest, oneRunWritesBannerFirstCutsLongLinesAndKeepsLibraryText) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string directory = scratch.makeDirectory("log", 0777);
    std::string workDirectory = scratch.makeDirectory("work", 0700);
    // Run from a short path: the banner names the program, and its line is
    // cut at the limit however long the checkout's path.
    testsupport::ScratchDirectory shortPlace(testsupport::SHORT_PARENT, "kestrova-log", 0755);
    const std::string writer =
        shortPlace.write("DumpLogWriter", testsupport::readFile(testsupport::helperPath("DumpLogWriter")));
    // The copy has to be made executable before it can be run.
    ASSERT_EQ(0, ::chmod(writer.c_str(), 0755));
    testsupport::ChildResult result =
        testsupport::runProgram(writer, {"DumpLogWriter", "single", directory}, {}, workDirectory);
    ASSERT_EQ(0, result.exitCode);
    std::string path = directory + "/vemordumpproc.log";
    std::vector<std::string> lines = linesOf(testsupport::readFile(path));
    ASSERT_EQ(5u, lines.size()) << testsupport::readFile(path);
    EXPECT_NE(std::string::npos, lines[0].find("info    [general   ] version "));
    EXPECT_NE(std::string::npos, lines[0].find(" bit, exe: \"" + writer + "\"")) << lines[0];
    // The line from before the file was named comes once it is, after the banner.
    EXPECT_NE(std::string::npos, lines[1].find("severe  [general   ] early line before the directory"));
    EXPECT_NE(std::string::npos, lines[2].find("first line after opening"));
    // The limit does not count the line end, which linesOf has removed.
    EXPECT_EQ(static_cast<size_t>(DUMP_LOG_LINE_LIMIT), lines[3].size());
    EXPECT_NE(std::string::npos, lines[3].find("warning [config    ] xxx"));
    // The percent signs arrive unchanged, so library text is not taken as a format string.
    EXPECT_NE(std::string::npos, lines[4].find("info    [pgid      ] library 100% done %s %n"));
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line, PREFIX)) << line;

    // Nothing reached the working directory.
    EXPECT_EQ("", testsupport::runShell("ls -A '" + workDirectory + "'").output);

    // Created under umask 077, yet readable by everyone; only its owner writes.
    struct stat status;
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    // Creating a file with 0644 under umask 077 gives only 0600, so the mode has to be set in a
    // step of its own.
    EXPECT_EQ(0644u, status.st_mode & 0777);
}

TEST(DumpProcLogTest, refusesSymbolicLinksAndOtherFiles) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string target = scratch.write("target", "");
    std::string linked = scratch.makeDirectory("linked", 0700);
    ASSERT_EQ(0, ::symlink(target.c_str(), (linked + "/vemordumpproc.log").c_str()));
    std::string fifo = scratch.makeDirectory("fifo", 0700);
    ASSERT_EQ(0, ::mkfifo((fifo + "/vemordumpproc.log").c_str(), 0600));

    for (const std::string& directory : {linked, fifo}) {
        dumpproc_openLog(directory.c_str());
        // The refusal shows in the result of dumpproc_log, as the open call's outcome is not
        // looked at.
        EXPECT_FALSE(dumpproc_log(LOG_INFO, COMPONENT_GENERAL, "must not arrive")) << directory;
    }
    EXPECT_EQ("", testsupport::readFile(target));
    // An existing file of the right kind keeps its mode.
    std::string plain = scratch.makeDirectory("plain", 0700);
    std::string file = scratch.write("plain/vemordumpproc.log", "");
    // Differs from the 0644 of a newly created log, so a mode set again on opening would show.
    ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
    dumpproc_openLog(plain.c_str());
    EXPECT_TRUE(dumpproc_log(LOG_INFO, COMPONENT_GENERAL, "arrives %s", "app\n2026-01-01 00:00:00 UTC forged"));
    struct stat status;
    ASSERT_EQ(0, ::stat(file.c_str(), &status));
    EXPECT_EQ(0640u, status.st_mode & 0777);
    // A value's new line does not start a line of its own.
    const std::string text = testsupport::readFile(file);
    // The line feed in the argument becomes a single "?", and the text after it stays on the same
    // line.
    EXPECT_NE(std::string::npos, text.find("arrives app?2026-01-01 00:00:00 UTC forged\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("\n2026-01-01 00:00:00 UTC forged")) << text;
}

TEST(DumpProcLogTest, levelsAreStoredOnlyInRange) {
    dumpproc_setLogLevel(LOG_DEBUG, COMPONENT_DOCKER);
    EXPECT_EQ(LOG_DEBUG, dumpproc_getLogLevel(COMPONENT_DOCKER));
    // Both values are ignored, not moved to the nearest level: after -1 the level is still
    // LOG_DEBUG.
    dumpproc_setLogLevel(5, COMPONENT_DOCKER);
    dumpproc_setLogLevel(-1, COMPONENT_DOCKER);
    EXPECT_EQ(LOG_DEBUG, dumpproc_getLogLevel(COMPONENT_DOCKER));
    EXPECT_TRUE(dumpproc_isLogged(LOG_WARNING, COMPONENT_DOCKER));
    // LOG_NONE silences even severe messages.
    dumpproc_setLogLevel(LOG_NONE, COMPONENT_DOCKER);
    EXPECT_FALSE(dumpproc_isLogged(LOG_SEVERE, COMPONENT_DOCKER));
    // The level lasts beyond this test, so the component must not stay silenced for tests that run
    // later in the same process.
    dumpproc_setLogLevel(LOG_WARNING, COMPONENT_DOCKER);
}
