// Debug lines by category: the agent context's log, the request's log with its
// own categories and collected lines, and the line stream.
#include <gtest/gtest.h>

#include <string>

#include "technology/ws/ConditionalLogStream.h"
#include "technology/ws/DumbConditionalLog.h"
#include "technology/ws/SmartConditionalLog.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "testsupport/RecordingLog.h"
#include "util/IClockProvider.h"
#include "util/ProcessThreadId.h"

namespace technology {
namespace ws {
namespace {

using testsupport::RecordingLog;

// Makes the time stamp of collected lines predictable, down to the microseconds.
class FixedClock : public util::IClockProvider {
public:
    int64_t getTimeMicros() override { return 1700000000123456; }  // 2023-11-14 22:13:20.123456 UTC
    // Cut from the same value, giving 1700000000123, so the two units cannot disagree.
    int64_t getTimeMillis() override { return getTimeMicros() / 1000; }
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return false; }
};

// The debug mask is global to the process, so each test starts and ends with all categories off; a
// bit left set would make other tests log.
class ConditionalLogTest : public ::testing::Test {
protected:
    void SetUp() override { debugCategoryMask.store(0); }
    void TearDown() override { debugCategoryMask.store(0); }

    // Has bit 0 of the mask, which is why the tests below turn it on with store(1) or
    // addCategory(0).
    const DebugCategory rum_ = DebugCategory::RUM;
};

TEST_F(ConditionalLogTest, MaskZeroFormatsAndWritesNothing) {
    RecordingLog agentLog;
    DumbConditionalLog contextLog(&agentLog);
    SmartConditionalLog requestLog(&contextLog, nullptr);
    // Counts how often the arguments are evaluated. The macro has to test the category first: if
    // it did not, six categories on two logs would make this 12.
    int evaluated = 0;
    auto sideEffect = [&evaluated]() { return ++evaluated; };
    for (int category : {0, 1, 30, 63, 64, 200}) {
        EXPECT_FALSE(contextLog.isEnabled(DebugCategory(category)));
        EXPECT_FALSE(requestLog.isEnabled(DebugCategory(category)));
        KESTROVA_WS_DEBUG(&contextLog, DebugCategory(category), "value %d", sideEffect());
        KESTROVA_WS_DEBUG(&requestLog, DebugCategory(category), "value %d", sideEffect());
        contextLog.log(DebugCategory(category), "text");
        requestLog.logf(DebugCategory(category), "text %s", "x");
    }
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(agentLog.empty());
    EXPECT_EQ(requestLog.getCollectedText(), "");
}

TEST_F(ConditionalLogTest, EnabledCategoryReachesTheParentAtDebugLevel) {
    debugCategoryMask.store(uint64_t{1} << 5);
    RecordingLog agentLog(util::Log::LOG_FINEST);
    DumbConditionalLog contextLog(&agentLog);
    EXPECT_EQ(contextLog.getLevel(), util::Log::LOG_FINEST);
    EXPECT_TRUE(contextLog.isEnabled(DebugCategory(5)));
    // Categories wrap at the 64 bits of the mask: 69 modulo 64 is 5, so it shares the bit of
    // category 5.
    EXPECT_TRUE(contextLog.isEnabled(DebugCategory(64 + 5)));
    EXPECT_FALSE(contextLog.isEnabled(DebugCategory(6)));
    contextLog.log(DebugCategory(5), "plain");
    contextLog.logf(DebugCategory(69), "formatted %d", 42);
    contextLog.log(DebugCategory(6), "off");
    // The util::Log entries pass on unchanged.
    contextLog.log(util::Log::LOG_WARNING, "warning");
    contextLog.logf(util::Log::LOG_INFO, "info %s", "x");
    // The number is the level: category lines arrive at 7, the others at the level they were
    // given. The line of category 6 is missing as its bit is off.
    EXPECT_EQ(agentLog.lines(), (std::vector<std::string>{"7:plain", "7:formatted 42", "5:warning", "4:info x"}));
}

TEST_F(ConditionalLogTest, ParentAtLevelNoneOrMissingReceivesNothing) {
    debugCategoryMask.store(1);
    RecordingLog silent(util::Log::LOG_NONE);
    DumbConditionalLog contextLog(&silent);
    EXPECT_EQ(contextLog.getLevel(), util::Log::LOG_NONE);
    // The category is on, so the line is formatted even though nobody takes it.
    int evaluated = 0;
    KESTROVA_WS_DEBUG(&contextLog, rum_, "value %d", ++evaluated);
    contextLog.log(rum_, "text");
    EXPECT_EQ(evaluated, 1);
    EXPECT_TRUE(silent.empty());

    DumbConditionalLog orphan(nullptr);
    EXPECT_EQ(orphan.getLevel(), util::Log::LOG_NONE);
    orphan.logf(rum_, "x %d", 1);
    // A plain number picks the overload with a log level, not a category.
    orphan.log(4, "x");
    SmartConditionalLog orphanRequest(nullptr, nullptr);
    orphanRequest.logf(rum_, "x %d", 1);
    EXPECT_EQ(orphanRequest.getCollectedText(), "");
}

TEST_F(ConditionalLogTest, LongLinesArriveWhole) {
    debugCategoryMask.store(1);
    RecordingLog agentLog;
    DumbConditionalLog contextLog(&agentLog);
    // Long enough to overrun a small fixed format buffer; the angle brackets show that neither end
    // is cut off.
    const std::string longText(2000, 'x');
    contextLog.logf(rum_, "<%s>", longText.c_str());
    EXPECT_EQ(agentLog.lines(), std::vector<std::string>{"7:<" + longText + ">"});
}

TEST_F(ConditionalLogTest, RequestCategoriesAreCollectedNotPassedOn) {
    RecordingLog agentLog;
    DumbConditionalLog contextLog(&agentLog);
    FixedClock clock;
    SmartConditionalLog requestLog(&contextLog, &clock);
    // Turns the category on for this request alone. The mask stays 0, so the lines are kept in the
    // request's log and the agent's log gets none.
    requestLog.addCategory(0);
    EXPECT_TRUE(requestLog.isEnabled(rum_));
    EXPECT_FALSE(requestLog.isEnabled(DebugCategory(1)));
    requestLog.log(rum_, "first");
    requestLog.logf(rum_, "second %d", 2);
    // A null text still makes a line with nothing after its prefix, hence the two prefixes in a
    // row below.
    requestLog.log(rum_, nullptr);
    requestLog.log(rum_, "after null");
    EXPECT_TRUE(agentLog.empty());

    // Process and thread id differ from run to run, so this part of the prefix is built here.
    char ids[64];
    std::snprintf(ids, sizeof ids, "[%d/%lx] ", static_cast<int>(util::getpid()),
                  static_cast<unsigned long>(util::getThreadId()));
    // Starts with the line break: collected lines are separated in front, and the text has none at
    // its end.
    const std::string prefix = std::string("\n2023-11-14 22:13:20.123456 UTC ") + ids + "ws-dbg  [native] ";
    EXPECT_EQ(requestLog.getCollectedText(), prefix + "first" + prefix + "second 2" + prefix + prefix + "after null");

    // Process-wide categories still go to the parent.
    debugCategoryMask.store(uint64_t{1} << 3);
    requestLog.logf(DebugCategory(3), "shared %d", 3);
    requestLog.log(DebugCategory(3), "shared");
    EXPECT_EQ(agentLog.texts(), (std::vector<std::string>{"shared 3", "shared"}));
}

TEST_F(ConditionalLogTest, StreamWritesItsLineWhenDestroyed) {
    debugCategoryMask.store(1);
    RecordingLog agentLog;
    DumbConditionalLog contextLog(&agentLog);
    {
        // The line is written by the destructor, so the block has to end before the check; both
        // ways of writing go into the same line.
        ConditionalLogStream line(&contextLog, rum_);
        line << "count=" << 3;
        line.stream() << " done";
    }
    { ConditionalLogStream nowhere(nullptr, rum_); }
    EXPECT_EQ(agentLog.texts(), std::vector<std::string>{"count=3 done"});
}

}  // namespace
}  // namespace ws
}  // namespace technology
