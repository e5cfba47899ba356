/*
 * Runs util::AgentLog against a temporary directory and a captured console and checks the text
 * that arrives there. Most tests attach a log to a fixed clock, write messages, then strip stamp
 * and thread from the lines read back, so that level, origin and text can be compared exactly.
 * Others check the files: their names, rotation, permissions, and what happens to names that are
 * already taken. The aging tests build folders of logs with chosen ages and look at what is left
 * once initFile returns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "LogLineSupport.h"
#include "testsupport/ChildProcess.h"
#include "util/AgentLog.h"
#include "util/BaseException.h"
#include "util/Environment.h"
#include "util/FormatString.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/Path.h"

using util::AgentLog;
using util::Log;

namespace {

// 2018-09-24 16:28:43.123456 UTC
class FixedClock : public util::IClockProvider {
public:
    int64_t getTimeMicros() override { return 1537806523123456LL; }
    // Integer division drops the last three digits, giving 1537806523123, so both units tell the
    // same instant.
    int64_t getTimeMillis() override { return getTimeMicros() / 1000; }
    int64_t getTimeMillis(int64_t local) override { return local; }
    bool hasClusterTime() override { return false; }
};

// A last line without a line break is kept, while a closing break adds no empty line: "a\nb" and
// "a\nb\n" both give a and b.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Strips "<stamp> [<thread>] " so that the level, origin and text remain;
// indented continuation lines are kept as they are.
std::vector<std::string> bodies(const std::string& text) {
    std::vector<std::string> result;
    for (const std::string& line : splitLines(text)) {
        result.push_back(line.compare(0, 1, " ") == 0 ? line : logtest::body(line));
    }
    return result;
}

class AgentLogTest : public filetest::TemporaryDirectoryTest {
protected:
    void SetUp() override {
        filetest::TemporaryDirectoryTest::SetUp();
        // An unnamed file that disappears when it is closed, so it does not show up in the
        // directory the tests inspect.
        consoleFile_ = tmpfile();
        ASSERT_NE(nullptr, consoleFile_);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, when there may be no file
        // to close.
        if (consoleFile_ != nullptr) fclose(consoleFile_);
        filetest::TemporaryDirectoryTest::TearDown();
    }
    // A log that writes everything from info on to the captured console.
    void attach(AgentLog& log) {
        // The clock and the stream are members of the fixture and so outlive a log that is local
        // to a test.
        log.setClockProvider(&clock_);
        log.initConsole(consoleFile_);
        log.setConsoleLevel(Log::LOG_INFO);
    }
    // The stream's position after the flush is the size of the text. Reading it all brings the
    // position back to the end, so a second call returns the same text again.
    std::string console() {
        fflush(consoleFile_);
        long size = ftell(consoleFile_);
        std::string text(static_cast<size_t>(size), '\0');
        rewind(consoleFile_);
        size_t read = fread(&text[0], 1, text.size(), consoleFile_);
        text.resize(read);
        return text;
    }
    // The process id and the rotation index go in front of the extension: for process 4711 and
    // index 1, vemoragent_t.log becomes vemoragent_t_4711.1.log.
    std::string logFile(int index) { return at(util::formatString("logs/vemoragent_t_%d.%d.log", getpid(), index)); }

    FixedClock clock_;
    FILE* consoleFile_ = nullptr;
};

}  // namespace

// The level is padded to seven characters and a set origin to six, as in "[java  ]"; without an
// origin the brackets stay empty. The format flags then choose the parts of the stamp and of the
// process and thread field.
TEST_F(AgentLogTest, lineFormat) {
    AgentLog log;
    attach(log);
    log.setDefaultOrigin(AgentLog::ORIGIN_NATIVE);
    log.log(Log::LOG_INFO, "agent started");
    log.logMessage(Log::LOG_WARNING, "from js", AgentLog::ORIGIN_NODEJS);
    log.logMessage(Log::LOG_SEVERE, "java", AgentLog::ORIGIN_JAVA);
    // Stays below the console's info threshold, so five messages give four lines.
    log.logf(Log::LOG_FINE, "hidden %d", 1);
    log.setDefaultOrigin(AgentLog::ORIGIN_NONE);
    log.logf(Log::LOG_INFO, "number %d", 42);
    std::vector<std::string> lines = splitLines(console());
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(0u, lines[0].find("2018-09-24 16:28:43.123 UTC [")) << lines[0];
    EXPECT_EQ((std::vector<std::string>{"info    [native] agent started", "warning [nodejs] from js",
                                        "severe  [java  ] java", "info    [] number 42"}),
              bodies(console()));

    log.setFormatFlags(AgentLog::MICROSECONDS | AgentLog::PROCESS_ID | AgentLog::THREAD_ID);
    EXPECT_EQ("2018-09-24 16:28:43.123456 UTC", log.formatTimestamp());
    std::string pid = std::to_string(getpid());
    EXPECT_TRUE(logtest::matchesShape(log.formatProcessThread(), 0, " [" + pid + "/hhhhhhhh] "))
        << log.formatProcessThread();
    // The 13 characters besides the process id are " [", the slash, eight for the thread and "] ".
    EXPECT_EQ(pid.size() + 13, log.formatProcessThread().size());
    log.setFormatFlags(AgentLog::PROCESS_ID);
    EXPECT_EQ(" [" + std::to_string(getpid()) + "] ", log.formatProcessThread());
    log.setFormatFlags(0);
    // With neither id asked for, a single space is left to separate the stamp from the level.
    EXPECT_EQ(" ", log.formatProcessThread());
    EXPECT_EQ("2018-09-24 16:28:43 UTC", log.formatTimestamp());
    // 1000002 microseconds are one second and two microseconds; precision 2 prints six decimals,
    // and false leaves out the zone.
    EXPECT_EQ("1970-01-01 00:00:01.000002", util::formatUtcTime(1000002, 2, false));
}

// The date and time of day are formatted once a second and reused: lines in
// the same second, the next one, an earlier one and before 1970 carry the same
// stamp as the formatter gives for their exact time.
TEST_F(AgentLogTest, stampsFollowTheClockAcrossSeconds) {
    class SteppingClock : public util::IClockProvider {
    public:
        int64_t getTimeMicros() override { return now; }
        int64_t getTimeMillis() override { return now / 1000; }
        int64_t getTimeMillis(int64_t local) override { return local; }
        bool hasClusterTime() override { return false; }
        int64_t now = 0;
    } clock;
    // The times stay within a second, cross into the next, step back and repeat. Around zero, -1
    // and 999999 both become 0 when divided by a million, because C++ truncates, although they lie
    // in different seconds; a reused stamp must not mix them up.
    const int64_t times[] = {1537806523123456LL,
                             1537806523999999LL,
                             1537806524000000LL,
                             1537806524000001LL,
                             1537806523000007LL,
                             1537806523000007LL,
                             0,
                             999999,
                             -1,
                             -1000001,
                             253402300799999999LL};
    const int flagsTable[] = {0, AgentLog::MILLISECONDS, AgentLog::MICROSECONDS};
    // Runs parallel to flagsTable: no decimals, three, then six.
    const int precisions[] = {0, 1, 2};
    for (int f = 0; f < 3; ++f) {
        AgentLog log;
        attach(log);
        // Replaces the fixed clock that attach has just set.
        log.setClockProvider(&clock);
        log.setFormatFlags(flagsTable[f]);
        std::string expected;
        int n = 0;
        for (int64_t time : times) {
            clock.now = time;
            // The running number keeps the texts different, so that no line is folded as a repeat.
            log.logf(Log::LOG_INFO, "line %d", n);
            expected +=
                util::formatUtcTime(time, precisions[f], true) + " info    [] line " + std::to_string(n++) + "\n";
        }
        EXPECT_EQ(expected, console());
        // Empties the file for the next precision. The rewind is needed too, since console() takes
        // the stream's position for the size.
        ASSERT_EQ(0, ftruncate(fileno(consoleFile_), 0));
        rewind(consoleFile_);
    }
}

// A message reads the same whichever formatter makes it: the fast one, APR's
// for the forms the fast one leaves (pointers, floating point, sizes APR reads
// otherwise than C), or the growing buffer for a text past the stack buffer;
// a %c of NUL ends the text there, and a formatted repeat is folded.
TEST_F(AgentLogTest, formattedMessagesReadAsAprFormatsThem) {
    AgentLog log;
    attach(log);
    int value = 0;
    // Long enough to leave the stack buffer and need the growing one.
    const std::string longText(700, 'y');
    log.logf(Log::LOG_INFO, "id %08x count %-6ld|%+d %s", 0xabcu, 12L, 7, "end");
    log.logf(Log::LOG_INFO, "at %pp ratio %.2f size %zu", static_cast<void*>(&value), 0.125, static_cast<size_t>(3));
    log.logf(Log::LOG_INFO, "%zu applications: %s", static_cast<size_t>(65), "1=a");
    log.logf(Log::LOG_INFO, "long %zu %s.", longText.size(), longText.c_str());
    log.logf(Log::LOG_INFO, "cut%cafter", 0);
    log.logf(Log::LOG_INFO, "again %d", 1);
    log.logf(Log::LOG_INFO, "again %d", 1);
    // A different message brings out the pending repeat note, which would otherwise still be
    // missing from the text.
    log.logf(Log::LOG_INFO, "done");
    // The first two expectations come from util::formatString with the same arguments, as a
    // pointer's text changes from run to run; the others are spelled out.
    EXPECT_EQ((std::vector<std::string>{
                  "info    [] " + util::formatString("id %08x count %-6ld|%+d %s", 0xabcu, 12L, 7, "end"),
                  "info    [] " + util::formatString("at %pp ratio %.2f size %zu", static_cast<void*>(&value), 0.125,
                                                     static_cast<size_t>(3)),
                  "info    [] 65 applications: 1=a", "info    [] long 700 " + longText + ".", "info    [] cut",
                  "info    [] again 1", "info    [] ... last message repeated 1 time ...", "info    [] done"}),
              bodies(console()));
}

// A repeat is held back and counted until another message arrives or the count reaches 100. The
// note carries the level and origin of the message it stands for.
TEST_F(AgentLogTest, repeatsAreFolded) {
    AgentLog log;
    attach(log);
    log.setDefaultOrigin(AgentLog::ORIGIN_NATIVE);
    for (int i = 0; i < 3; ++i) log.log(Log::LOG_INFO, "same");
    log.log(Log::LOG_INFO, "other");
    log.log(Log::LOG_INFO, "other");
    log.log(Log::LOG_WARNING, "third");
    // The first is written, the next 100 are folded into one note, and the 102nd is written out
    // again as if it were new.
    for (int i = 0; i < 102; ++i) log.log(Log::LOG_INFO, "many");
    // Debug lines get through the info threshold here and are not folded, so both show. They also
    // end the run of "many", which is then written in full.
    log.log(Log::LOG_DEBUG, "debug");
    log.log(Log::LOG_DEBUG, "debug");
    log.log(Log::LOG_INFO, "many");
    log.log(Log::LOG_INFO, "end");
    EXPECT_EQ(
        (std::vector<std::string>{
            "info    [native] same", "info    [native] ... last message repeated 2 times ...", "info    [native] other",
            "info    [native] ... last message repeated 1 time ...", "warning [native] third", "info    [native] many",
            "info    [native] ... last message repeated 100 times ...", "info    [native] many",
            "debug   [native] debug", "debug   [native] debug", "info    [native] many", "info    [native] end"}),
        bodies(console()));
}

// A line within a message starts with one space, which tells it from a new entry. A break at the
// end therefore leaves a line holding just that space.
TEST_F(AgentLogTest, lineBreaksAreIndented) {
    AgentLog log;
    attach(log);
    log.log(Log::LOG_INFO, "a\nb");
    log.log(Log::LOG_INFO, "c\n");
    EXPECT_EQ((std::vector<std::string>{"info    [] a", " b", "info    [] c", " "}), bodies(console()));
}

// Holders without a log, and a null holder, drop the message without an error, so callers need not
// check first.
TEST_F(AgentLogTest, holdersLogThroughTheirLog) {
    AgentLog log;
    attach(log);
    struct Holder : util::LogHolder {
        int other = 0;
    } holder, empty;
    holder.log = &log;
    util::logThroughHolder(&holder, Log::LOG_WARNING, "detected %s", "cloud");
    util::logThroughHolder(&empty, Log::LOG_WARNING, "dropped");
    util::logThroughHolder(nullptr, Log::LOG_WARNING, "dropped");
    EXPECT_EQ(std::vector<std::string>{"warning [] detected cloud"}, bodies(console()));
}

// A failed precondition throws, with the text of the condition as its message. The second call
// with null is there to read that message, which EXPECT_THROW does not hand over.
TEST_F(AgentLogTest, consolePreconditions) {
    AgentLog log;
    EXPECT_THROW(log.initConsole(nullptr), util::IllegalArgumentException);
    EXPECT_THROW(log.setClockProvider(nullptr), util::IllegalArgumentException);
    try {
        log.initConsole(nullptr);
    } catch (const util::BaseException& e) {
        EXPECT_EQ("stream != NULL", e.getMessage());
    }
    // Once the buffered lines are discarded, the log accepts no console any more, yet logging at
    // the end of the test must still go through without throwing.
    log.discardBuffered();
    try {
        log.initConsole(consoleFile_);
        // Without this the test would pass when nothing is thrown.
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalStateException& e) {
        EXPECT_EQ("consoleValid", e.getMessage());
    }
    log.log(Log::LOG_SEVERE, "nowhere");
}

TEST_F(AgentLogTest, initialLoggingSwitchesTheConsoleOn) {
    // Either variable switches the console from 8 to 4 when it says true in whatever case; "yes"
    // does not count. The last row shows the precedence: QV_INITIALLOGGING set but empty hides a
    // "true" in the other one.
    struct Case {
        const char* qv;
        const char* vemor;
        int consoleLevel;
    } cases[] = {
        {"TRUE", nullptr, 4}, {nullptr, "True", 4}, {"yes", nullptr, 8}, {nullptr, nullptr, 8}, {"", "true", 8}};
    for (const Case& c : cases) {
        // Both are removed first, so that a null in the table means absent and not the value of
        // the case before.
        util::environment::unsetenv("QV_INITIALLOGGING");
        util::environment::unsetenv("VEMOR_INITIALLOGGING");
        if (c.qv != nullptr) util::environment::setenv("QV_INITIALLOGGING", c.qv, 1);
        if (c.vemor != nullptr) util::environment::setenv("VEMOR_INITIALLOGGING", c.vemor, 1);
        // Made after the variables are set, as a new log is what shows their effect. The second
        // expectation holds that getLevel stays at 4 in each case.
        AgentLog log;
        EXPECT_EQ(c.consoleLevel, log.getConsoleLevel());
        EXPECT_EQ(4, log.getLevel());
    }
    util::environment::unsetenv("QV_INITIALLOGGING");
    util::environment::unsetenv("VEMOR_INITIALLOGGING");
}

// While buffering, nothing reaches the console. Of 1500 lines the first 1000 are kept, and one
// note stands for the rest.
TEST_F(AgentLogTest, bufferedLinesReachConsoleAndFile) {
    AgentLog log;
    log.setClockProvider(&clock_);
    log.initConsole(consoleFile_);
    log.startBuffering();
    for (int i = 0; i < 1500; ++i) log.logf(Log::LOG_INFO, "line %d", i);
    EXPECT_EQ("", console());
    // Opened before the flush, so that the buffered lines have a file to go to.
    ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 1 << 20, false));
    log.setConsoleLevel(Log::LOG_WARNING);
    log.flushBuffered();
    // The info lines stay below the console threshold; the limit note shows.
    EXPECT_EQ((std::vector<std::string>{"warning [native] Maximum number of in-memory logs reached"}),
              bodies(console()));
    log.log(Log::LOG_INFO, "after");
    std::vector<std::string> lines = bodies(testsupport::readFile(logFile(0)));
    // 1000 buffered lines, the limit note and the one line logged after the flush.
    ASSERT_EQ(1002u, lines.size());
    EXPECT_EQ("info    [] line 0", lines[0]);
    EXPECT_EQ("info    [] line 999", lines[999]);
    EXPECT_EQ("warning [native] Maximum number of in-memory logs reached", lines[1000]);
    EXPECT_EQ("info    [] after", lines[1001]);
}

TEST_F(AgentLogTest, flushedConsoleReportsTheLimit) {
    AgentLog log;
    log.setClockProvider(&clock_);
    log.initConsole(consoleFile_);
    log.startBuffering();
    // One line more than the buffer takes: w1000 is lost and the note stands in its place, so the
    // count is 1001 all the same.
    for (int i = 0; i < 1001; ++i) log.logf(Log::LOG_WARNING, "w%d", i);
    log.setConsoleLevel(Log::LOG_INFO);
    log.flushBuffered();
    std::vector<std::string> lines = bodies(console());
    ASSERT_EQ(1001u, lines.size());
    EXPECT_EQ("warning [native] Maximum number of in-memory logs reached", lines[1000]);
    // After the flush, lines go straight to the console again.
    log.log(Log::LOG_INFO, "direct");
    EXPECT_EQ("info    [] direct", bodies(console()).back());
}

TEST_F(AgentLogTest, filesRotateThroughFixedIndexes) {
    AgentLog log;
    log.setClockProvider(&clock_);
    ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 1000, false));
    // Makes a log line some 150 bytes long, so that six stay below the limit of 1000 and the
    // seventh passes it. Each group of seven thus fills one file.
    std::string line(100, 'x');
    // Each file takes lines until 1000 bytes are reached; then the next line rotates.
    for (int file = 0; file < 6; ++file) {
        for (int i = 0; i < 7; ++i) log.logf(Log::LOG_INFO, "%d %d %s", file, i, line.c_str());
    }
    // The last group has filled its file too, but the switch waits for a further line, so the path
    // is still that of index 1.
    EXPECT_EQ(logFile(1), log.getCurrentFilePath());
    // Index 0 kept the first group; 1 was truncated for the sixth group; 2, 3
    // and 4 hold the third to fifth.
    std::vector<std::string> first = bodies(testsupport::readFile(logFile(0)));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(0u, first[0].find("info    [] 0 0 "));
    for (int index : {2, 3, 4}) {
        std::vector<std::string> lines = bodies(testsupport::readFile(logFile(index)));
        ASSERT_FALSE(lines.empty()) << index;
        EXPECT_EQ(0u, lines[0].find("info    [] " + std::to_string(index) + " 0 ")) << lines[0];
    }
    std::vector<std::string> reused = bodies(testsupport::readFile(logFile(1)));
    ASSERT_FALSE(reused.empty());
    EXPECT_EQ(0u, reused[0].find("info    [] 5 0 ")) << reused[0];
    for (int index = 0; index <= 4; ++index) {
        // A file may pass the limit by the one line that reaches it, which is shorter than 200
        // bytes.
        EXPECT_LT(testsupport::readFile(logFile(index)).size(), 1000u + 200u) << index;
    }
}

// When the first name is taken, a number in brackets is added to the stem and counted up until the
// name is free. Later rotation keeps that stem and changes only the index.
TEST_F(AgentLogTest, firstFileAvoidsNamesOnDisk) {
    ASSERT_EQ(0, mkdir(at("logs").c_str(), 0700));
    std::string stem = at(util::formatString("logs/vemoragent_t_%d", getpid()));
    testsupport::writeFile(stem + ".0.log", "old");
    testsupport::writeFile(stem + "(1).0.log", "old");
    AgentLog log;
    ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 200, false));
    // Five lines of some 70 bytes pass the limit of 200 once but not twice, so the log ends at
    // index 1.
    for (int i = 0; i < 5; ++i) log.logf(Log::LOG_INFO, "line %d of some length", i);
    EXPECT_EQ("old", testsupport::readFile(stem + ".0.log"));
    EXPECT_EQ("old", testsupport::readFile(stem + "(1).0.log"));
    EXPECT_FALSE(testsupport::readFile(stem + "(2).0.log").empty());
    EXPECT_FALSE(testsupport::readFile(stem + "(2).1.log").empty());
    EXPECT_EQ(stem + "(2).1.log", log.getCurrentFilePath());
}

// Another user's FIFO or link among the names in a shared log folder is
// taken as a name in use, never opened: the start does not wait on it.
TEST_F(AgentLogTest, aFifoOrLinkAmongTheNamesIsSkippedWithoutWaiting) {
    ASSERT_EQ(0, mkdir(at("logs").c_str(), 0700));
    // Set by a separate chmod because the umask may take bits from the mode given to mkdir.
    ASSERT_EQ(0, chmod(at("logs").c_str(), 01777));
    std::string stem = at(util::formatString("logs/vemoragent_t_%d", getpid()));
    ASSERT_EQ(0, mkfifo((stem + ".0.log").c_str(), 0666));
    // The target does not exist, so a log that opened the link to create its file would make it;
    // the check for the target further down would see that.
    ASSERT_EQ(0, symlink(at("target").c_str(), (stem + "(1).0.log").c_str()));
    std::promise<apr_status_t> opened;
    std::future<apr_status_t> done = opened.get_future();
    // The log starts on a thread of its own, so that a blocked open shows as a timeout and does
    // not hang the whole run.
    std::thread start([&] {
        AgentLog log;
        apr_status_t status = log.initFile(at("logs/vemoragent_t.log"), 1000, true);
        log.log(Log::LOG_INFO, "started");
        opened.set_value(status);
    });
    const bool inTime = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!inTime) ::close(::open((stem + ".0.log").c_str(), O_RDWR | O_NONBLOCK));  // lets the thread end
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable ends the process.
    start.join();
    ASSERT_TRUE(inTime) << "the log waited on the FIFO";
    EXPECT_EQ(APR_SUCCESS, done.get());
    EXPECT_FALSE(util::Path::exists(at("target"), pool_));
    struct stat info;
    ASSERT_EQ(0, stat((stem + "(2).0.log").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);  // no other user reads it

    // A folder the log makes itself is private.
    AgentLog own;
    ASSERT_EQ(APR_SUCCESS, own.initFile(at("own/logs/vemoragent_t.log"), 1000, false));
    // Both levels were missing, so both have to come out private, not just the innermost one.
    for (const char* folder : {"own", "own/logs"}) {
        ASSERT_EQ(0, stat(at(folder).c_str(), &info));
        EXPECT_EQ(0700u, info.st_mode & 07777) << folder;
    }
}

// In a shared log folder another user may make a file at a name the log
// rotates to (its pid is no secret, and an old log of his may hold the name
// of a pid used again): the log neither writes into it nor truncates it.
// Also a hard link to a file of this user's (where the kernel lets another
// user make one): owned by this user, it is still none the log made.
TEST_F(AgentLogTest, aFileAnotherUserMadeAtARotationNameGetsNoLine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
    ASSERT_EQ(0, mkdir(at("logs").c_str(), 0700));
    ASSERT_EQ(0, chmod(at("logs").c_str(), 01777));
    const std::string planted = logFile(1);
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link to this user's file" : "his file");
        // Both names are removed before each round. A leftover file at index 0 would push the
        // second log to a "(1)" stem, and it would never come to the planted name.
        ASSERT_TRUE(::unlink(planted.c_str()) == 0 || errno == ENOENT);
        ::unlink(logFile(0).c_str());
        if (linked) {
            testsupport::writeFile(at("precious"), "his");
            // A second name for the same file, so a write or truncation through the planted name
            // would change the user's own file.
            ASSERT_EQ(0, ::link(at("precious").c_str(), planted.c_str()));
        } else {
            testsupport::writeFile(planted, "his");
            // Open to everyone, so the permissions alone would not keep a log from writing here.
            ASSERT_EQ(0, chmod(planted.c_str(), 0666));
            ASSERT_EQ(0, chown(planted.c_str(), 65534, 65534));
        }
        AgentLog log;
        log.setClockProvider(&clock_);
        ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 200, false));
        // Three of these lines fill a file of 200 bytes, so the log wants its next file, the
        // planted index 1, soon after the start.
        for (int i = 0; i < 10; ++i) log.logf(Log::LOG_INFO, "secret line %d of some length", i);
        EXPECT_EQ("his", testsupport::readFile(planted));
        EXPECT_NE(std::string::npos, testsupport::readFile(logFile(0)).find("secret line 0"));
    }
}

TEST_F(AgentLogTest, bareFileNameWritesIntoTheWorkingDirectory) {
    // With a null buffer the C library allocates the path itself, hence the free below.
    char* cwd = getcwd(nullptr, 0);
    // The temporary directory becomes the working one, so the bare name lands where the test can
    // find it.
    ASSERT_EQ(0, chdir(directory_.c_str()));
    {
        AgentLog log;
        EXPECT_EQ(APR_SUCCESS, log.initFile("vemoragent_bare.log", 1000, false));
        log.log(Log::LOG_INFO, "here");
    }
    EXPECT_EQ(0, chdir(cwd));
    free(cwd);
    std::string name = util::formatString("vemoragent_bare_%d", getpid());
    EXPECT_FALSE(testsupport::readFile(at(name + ".0.log")).empty());
    // The name as given is just a pattern; no file is made under it.
    EXPECT_FALSE(util::Path::exists(at(name + ".log"), pool_));
}

// A service's working folder may be gone (a release folder a deploy pruned):
// a log named from the root does not need it.
TEST_F(AgentLogTest, aLogNamedFromTheRootStartsWhileTheWorkingFolderIsGone) {
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(0, mkdir(at("gone").c_str(), 0700));
    ASSERT_EQ(0, chdir(at("gone").c_str()));
    // Removing the folder the process stands in leaves it without a valid working directory, so
    // resolving a relative path would fail.
    ASSERT_EQ(0, rmdir(at("gone").c_str()));
    apr_status_t status;
    {
        AgentLog log;
        status = log.initFile(at("logs/vemoragent_t.log"), 1000, true);
        log.log(Log::LOG_INFO, "started");
    }
    EXPECT_EQ(0, chdir(cwd));
    free(cwd);
    // Checked after the way back, because a failing check inside the block could leave later tests
    // in the removed folder.
    EXPECT_EQ(APR_SUCCESS, status);
    EXPECT_NE(std::string::npos, testsupport::readFile(logFile(0)).find("started"));
}

TEST_F(AgentLogTest, unusableDirectoryIsReportedOnceAndNothingThrows) {
    // A plain file where a directory is needed, which makes creating "logs" below it fail for root
    // as well.
    testsupport::writeFile(at("plain"), "not a directory");
    AgentLog log;
    log.setClockProvider(&clock_);
    log.initConsole(consoleFile_);
    EXPECT_NE(APR_SUCCESS, log.initFile(at("plain/logs/vemoragent_t.log"), 1000, true));
    EXPECT_NE(APR_SUCCESS, log.initFile(at("plain/logs/vemoragent_t.log"), 1000, true));
    // The console level stays at its default, so these lines do not show and the text holds at
    // most the one report.
    for (int i = 0; i < 10; ++i) log.logf(Log::LOG_SEVERE, "still logging %d", i);
    std::string text = console();
    // The report is once per process: a test that ran before in this process may have used it.
    EXPECT_LE(splitLines(text).size(), 1u);
    if (!text.empty()) {
        EXPECT_EQ(0u, text.find("Cannot create directory " + at("plain/logs") + ": ")) << text;
    }
}

// Aging: files get their ages from touch -d; the log directory is the test directory's "logs".
class AgentLogAgingTest : public AgentLogTest {
protected:
    // Writes ten bytes, which the size total in the aging report relies on, and notes the touch
    // command for applyAges. Name and age stand in single quotes in the shell, so neither may
    // contain one.
    void makeLog(const std::string& name, const std::string& age) {
        testsupport::writeFile(at("logs/" + name), "0123456789");
        touchCommands_ += "touch -d '" + age + "' '" + at("logs/" + name) + "'\n";
    }
    void applyAges() {
        // The script lies beside "logs" and not in it, so the aging does not come across it.
        testsupport::writeFile(at("ages.sh"), touchCommands_);
        testsupport::runShell("sh '" + at("ages.sh") + "'");
        touchCommands_.clear();
    }
    bool present(const std::string& name) { return access(at("logs/" + name).c_str(), F_OK) == 0; }
    std::string touchCommands_;
};

TEST_F(AgentLogAgingTest, deletesByAgeWholeRotationSetsOnly) {
    ASSERT_EQ(0, mkdir(at("logs").c_str(), 0700));
    makeLog("vemoragent_old_1.0.log", "15 days ago");
    makeLog("vemoragent_old_1.1.log", "15 days ago");
    makeLog("vemoragent_mixed_2.0.log", "20 days ago");
    makeLog("vemoragent_mixed_2.1.log", "1 day ago");
    // The limit is 14 days, or 1209600 seconds. This file is 1209569 seconds old and the next one
    // 1209630; the margin of about half a minute on either side leaves a slow run time to finish.
    makeLog("vemoragent_edge_3.0.log", "@" + std::to_string(time(nullptr) - 1209599 + 30));
    makeLog("vemoragent_over_4.0.log", "@" + std::to_string(time(nullptr) - 1209600 - 30));
    makeLog("notes.log", "100 days ago");
    makeLog("vemoragent_notlog.txt", "100 days ago");
    applyAges();
    AgentLog log;
    log.setAgingDiagnostics(true);
    log.setConsoleLevel(Log::LOG_DEBUG);
    log.setClockProvider(&clock_);
    log.initConsole(consoleFile_);
    // The aging happens within this call, so the checks can follow directly.
    ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 1000, true));
    EXPECT_FALSE(present("vemoragent_old_1.0.log"));
    EXPECT_FALSE(present("vemoragent_old_1.1.log"));
    // Twenty days old, but its set also has a file of yesterday, and a set goes as a whole or not
    // at all.
    EXPECT_TRUE(present("vemoragent_mixed_2.0.log"));
    EXPECT_TRUE(present("vemoragent_mixed_2.1.log"));
    EXPECT_TRUE(present("vemoragent_edge_3.0.log"));
    EXPECT_FALSE(present("vemoragent_over_4.0.log"));
    EXPECT_TRUE(present("notes.log"));
    EXPECT_TRUE(present("vemoragent_notlog.txt"));
    std::string text = console();
    EXPECT_NE(std::string::npos,
              text.find("NOT deleting " + at("logs/notes.log") + " as it doesn't look like an agent log"));
    EXPECT_NE(std::string::npos, text.find("deleting " + at("logs/vemoragent_over_4.0.log") + " due to age "));
    // The two mixed files and the edge one, ten bytes each. The files that do not look like agent
    // logs are left out of the count.
    EXPECT_NE(std::string::npos, text.find("3 agent logs remaining with a total size of 30b"));
}

// In a log folder several users share, each ages its own logs: another
// user's are neither deleted nor counted against this one's limits.
TEST_F(AgentLogAgingTest, anotherUsersLogsInASharedFolderAreLeftToHim) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
    ASSERT_EQ(0, mkdir(at("logs").c_str(), 0700));
    ASSERT_EQ(0, chmod(at("logs").c_str(), 01777));
    makeLog("vemoragent_his_9.0.log", "20 days ago");
    makeLog("vemoragent_old_1.0.log", "20 days ago");
    applyAges();
    // Both files have the same age, so the owner is all that tells them apart.
    ASSERT_EQ(0, lchown(at("logs/vemoragent_his_9.0.log").c_str(), 65534, 65534));
    AgentLog log;
    ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 1000, true));
    EXPECT_TRUE(present("vemoragent_his_9.0.log"));
    EXPECT_FALSE(present("vemoragent_old_1.0.log"));
}

TEST_F(AgentLogAgingTest, countLimitDeletesTheOldestFiftyPerRun) {
    ASSERT_EQ(0, mkdir(at("logs").c_str(), 0700));
    time_t now = time(nullptr);
    // The ages run from 2000 minutes down to 941, far below 14 days, so the count limit alone is
    // at work. Steps of a minute make it plain which files are the oldest.
    for (int i = 0; i < 1060; ++i) {
        std::string path = at(util::formatString("logs/vemoragent_n_%d.log", i));
        testsupport::writeFile(path, "0123456789");
        timeval times[2] = {{now - (2000 - i) * 60, 0}, {now - (2000 - i) * 60, 0}};
        ASSERT_EQ(0, utimes(path.c_str(), times));
    }
    {
        AgentLog log;
        ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 1000, true));
    }
    // 1060 files are 60 over the limit of 1000, but one run removes no more than 50. The second
    // run takes the remaining ten, numbers 50 to 59.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(present(util::formatString("vemoragent_n_%d.log", i))) << i;
    EXPECT_TRUE(present("vemoragent_n_50.log"));
    {
        AgentLog log;
        ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 1000, true));
    }
    EXPECT_FALSE(present("vemoragent_n_59.log"));
    EXPECT_TRUE(present("vemoragent_n_60.log"));
    // Exactly the files 60 to 1059. Neither log adds one of its own, as nothing was logged.
    EXPECT_EQ("1000\n", testsupport::runShell("ls '" + at("logs") + "' | wc -l").output);
}

TEST_F(AgentLogAgingTest, failedDeletionsAreLoggedAtInfo) {
    if (geteuid() == 0) GTEST_SKIP() << "root may delete in a read-only directory";
    ASSERT_EQ(0, mkdir(at("logs").c_str(), 0700));
    makeLog("vemoragent_old_1.0.log", "30 days ago");
    applyAges();
    // Without write permission the folder can still be listed, but nothing in it can be deleted.
    ASSERT_EQ(0, chmod(at("logs").c_str(), 0500));
    AgentLog log;
    attach(log);
    // A deletion that fails does not make the start fail.
    EXPECT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 1000, true));
    // Given back before the check, so that the folder's contents can be removed again.
    chmod(at("logs").c_str(), 0700);
    EXPECT_NE(std::string::npos, console().find("Unable to delete " + at("logs/vemoragent_old_1.0.log") + ": "));
}

TEST_F(AgentLogTest, concurrentWritersKeepLinesWhole) {
    AgentLog log;
    // The limit is far beyond what the threads write, so everything stays in the file with index
    // 0.
    ASSERT_EQ(APR_SUCCESS, log.initFile(at("logs/vemoragent_t.log"), 1 << 30, false));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            // Thread and line number make each message different, so none is folded and 4 * 500
            // lines must arrive.
            for (int i = 0; i < 500; ++i) log.logf(Log::LOG_INFO, "thread %d line %d", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<std::string> lines = splitLines(testsupport::readFile(logFile(0)));
    EXPECT_EQ(2000u, lines.size());
    for (const std::string& line : lines) {
        int thread = -1;
        int number = -1;
        char end = 0;
        std::string rest = logtest::body(line);
        // The %c catches anything behind the number: a whole line converts two values, while one
        // with a piece of another line attached converts three.
        EXPECT_EQ(2, sscanf(rest.c_str(), "info    [] thread %d line %d%c", &thread, &number, &end)) << line;
    }
}
