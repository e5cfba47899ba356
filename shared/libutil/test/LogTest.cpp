/*
 * Checks how level texts become numbers and which entries reach the log. Entries go into a
 * recording log that stores each one as "<level>:<text>", so the assertions compare whole lines.
 * Levels grow with severity from finest 0, except that debug 7 and none 8 sit on top.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/RecordingLog.h"
#include "util/Log.h"

using testsupport::RecordingLog;

TEST(LogTest, parsesLevelTexts) {
    struct Case {
        const char* text;
        int level;
        bool valid;
    } cases[] = {{"finest", 0, true},       {"DEBUG", 7, true},    {"off", 8, true},        {"none", 8, true},
                 {"information", 4, false}, {"", 4, false},        {"LOG_severe", 6, true}, {"log_info", 4, false},
                 {" warning ", 5, true},    {"offline", 4, false}, {"FINE", 2, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.level, util::parseLogLevel(c.text)) << c.text;
        EXPECT_EQ(c.valid, util::isValidLogLevel(c.text)) << c.text;
    }
    EXPECT_STREQ("warning", util::logLevelName(5));
    EXPECT_STREQ("debug  ", util::logLevelName(7));
}

// The value starts at column 30 after the level. The 19-character label takes a space, nine dots
// and a space to get there, while the long label is cut to 29 characters and one space.
TEST(LogTest, alignedEntryPadsTheLabelToTheWidth) {
    RecordingLog log(util::Log::LOG_INFO);
    log.logAligned(4, 30, "Tessline percentage", "%d", 5);
    log.logAligned(3, 30, "hidden", "%d", 1);
    log.logAligned(4, 30, "a label that is much longer than thirty", "x");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("4:Tessline percentage ......... 5", lines[0]);
    EXPECT_EQ("4:a label that is much longer t x", lines[1]);
}

TEST(LogTest, thresholdDecidesAndAnEmptyStreamStillLogs) {
    RecordingLog log(util::Log::LOG_INFO);
    log.logAligned(7, 30, "debug dump", "%s", "on");
    log.setLevel(util::Log::LOG_NONE);
    log.logAligned(7, 30, "debug dump", "%s", "off");
    EXPECT_FALSE(log.isEnabled(util::Log::LOG_SEVERE));
    log.setLevel(util::Log::LOG_INFO);
    { util::LogStream line(&log, util::Log::LOG_WARNING); }
    {
        // The stream's line is expected once its scope has closed, so the braces must end before
        // lines() is read.
        util::LogStream line(&log, util::Log::LOG_INFO);
        line << "value " << 42;
    }
    int formatted = 0;
    auto count = [&formatted] { return ++formatted; };
    // The macro must not evaluate its arguments when the level is off or the log is null, so
    // count() leaves formatted at 0.
    KESTROVA_LOGF(&log, util::Log::LOG_FINE, "%d", count());
    KESTROVA_LOGF(static_cast<util::Log*>(nullptr), util::Log::LOG_SEVERE, "%d", count());
    EXPECT_EQ(0, formatted);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("7:debug dump " + std::string(18, '.') + " on", lines[0]);
    EXPECT_EQ("5:", lines[1]);
    EXPECT_EQ("4:value 42", lines[2]);
}
