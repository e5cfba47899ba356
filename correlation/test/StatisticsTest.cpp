/*
 * Checks the counters for paths, server messages and autosensor figures through their life cycle:
 * values are added to an open period, rollPeriod closes it once it is old enough, and the closed
 * period is then read out once as a message or a log text. Times are passed in as microseconds, so
 * no real clock is involved. Path and autosensor periods close after 60 s and the server
 * statistics after 600 s. The last test runs a helper program to check that counts made in forked
 * children arrive in the parent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "correlation/AutosensorStatistics.h"
#include "correlation/StatisticsCollector.h"
#include "protocols/messages/shared.pb-c.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"

namespace {

using agent::communication::MessageAllocator;

const int64_t STATISTICS_START = 5000000;

// Owns the allocator and the messages made during a test. The destructor body runs before the
// members are destroyed, so the messages are freed while the allocator still exists.
struct Messages {
    MessageAllocator allocator{1 << 20};
    std::vector<ProtobufCMessage*> made;
    ~Messages() {
        for (ProtobufCMessage* message : made) MessageAllocator::freeUnpacked(message);
    }
    // Records the message for release and returns the same pointer, so it can wrap a createMessage
    // call inside an expectation. Null means that no message was made; it is passed through and
    // not recorded.
    template <class Message>
    Message* keep(Message* message) {
        if (message != nullptr) made.push_back(&message->base);
        return message;
    }
};

// A roll exactly at the period's length closes nothing; one unit more closes it.
TEST(Statistics, periodsCloseOnlyAfterTheirFullLength) {
    struct Case {
        const char* what;
        int64_t elapsedUs;
        bool pathClosed;
        bool serverClosed;
        bool autosensorClosed;
    };
    // The age is compared in whole milliseconds: 60000999 us counts as 60000 ms and is not over
    // the limit, while 60001000 us is 60001 ms and closes the period. The same holds at 600000 ms
    // for the server statistics.
    const Case cases[] = {
        {"60000 ms", 60000000, false, false, false},   {"60000 ms and 999 us", 60000999, false, false, false},
        {"60001 ms", 60001000, true, false, true},     {"600000999 us", 600000999, true, false, true},
        {"600001000 us", 600001000, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages messages;
        correlation::StatisticsCollector paths(STATISTICS_START);
        correlation::AutosensorStatistics autosensor(STATISTICS_START);
        paths.countRootPath(true, false);
        paths.recordMessage(7, true);
        autosensor.addValue(3);
        paths.rollPeriod(STATISTICS_START + c.elapsedUs);
        autosensor.rollPeriod(STATISTICS_START + c.elapsedUs);
        EXPECT_EQ(c.pathClosed, messages.keep(paths.createMessage(messages.allocator, false, nullptr)) != nullptr);
        EXPECT_EQ(c.autosensorClosed,
                  messages.keep(autosensor.createMessage(messages.allocator, false, nullptr)) != nullptr);
        // The server figures have no message here, so whether their period closed can only be seen
        // in the log.
        testsupport::RecordingLog log;
        paths.logServerStatistics(&log);
        EXPECT_EQ(c.serverClosed, log.contains("Server:  7 : paths:     1 - msgs:     1 - 100 %")) << log.joined();
    }
}

TEST(Statistics, pathMessageCarriesTheClosedPeriodOnceAndLogsIt) {
    Messages messages;
    correlation::StatisticsCollector paths(STATISTICS_START);
    // This gives 4 root paths, the first of them ignored. The call after the loop raises the
    // ignored count to 2 but leaves the processed count at 4, so (4 - 2) / 4 makes 50 percent.
    for (int i = 0; i < 4; ++i) paths.countRootPath(true, i == 0);
    // Marked ignored by the first method entry: counted once more, as ignored only.
    paths.countRootPath(false, true);
    paths.countSubPath(true, false);
    paths.countSubPath(true, true);
    paths.rollPeriod(STATISTICS_START + 61000000);
    testsupport::RecordingLog log;
    Protocols__Messages__Shared__PathStatistics* message =
        messages.keep(paths.createMessage(messages.allocator, true, &log));
    ASSERT_NE(nullptr, message);
    EXPECT_TRUE(message->has_intervalms && message->has_allpathssampledpercent);
    EXPECT_EQ(61000, message->intervalms);
    EXPECT_EQ(4, message->rootpathsprocessed);
    EXPECT_EQ(50, message->rootpathssampledpercent);
    // The 4 root and 2 sub-paths make 6. Ignored are 2 + 1 = 3, which leaves 3 sent, or 50
    // percent.
    EXPECT_EQ(6, message->allpathsprocessed);
    EXPECT_EQ(50, message->allpathssampledpercent);
    EXPECT_TRUE(
        log.contains("StatisticsCollector: period(61000 ms) root(4, ignored=2 : 50%) subpath(2, ignored=1) "
                     "all(6, sent=3, ignored=3 : 50%)"))
        << log.joined();
    EXPECT_EQ(nullptr, paths.createMessage(messages.allocator, true, &log));

    // A closed period without paths gives no message and is consumed.
    paths.rollPeriod(STATISTICS_START + 122000000);
    EXPECT_EQ(nullptr, paths.createMessage(messages.allocator, false, nullptr));
}

TEST(Statistics, serverIdsOutsideOneTo255CountAsOther) {
    correlation::StatisticsCollector paths(STATISTICS_START);
    // Only id 0 passes true, which counts a path as well as a message. OTHER therefore shows 1
    // path but 3 messages, and with the one message for server 255 the shares are 3 of 4 and 1 of
    // 4.
    for (int32_t serverId : {0, -1, 256}) paths.recordMessage(serverId, serverId == 0);
    paths.recordMessage(255, true);
    paths.rollPeriod(STATISTICS_START + 600001000);
    testsupport::RecordingLog log;
    paths.logServerStatistics(&log);
    EXPECT_TRUE(log.contains("StatisticsCollector: Path messages (period 600 seconds)")) << log.joined();
    EXPECT_TRUE(log.contains("\t\tOTHER :  0 : paths:     1 - msgs:     3 -  75 %")) << log.joined();
    EXPECT_TRUE(log.contains("\t\tServer:255 : paths:     1 - msgs:     1 -  25 %")) << log.joined();
    log.clear();
    paths.logServerStatistics(&log);
    EXPECT_TRUE(log.empty()) << "the snapshot was consumed";
}

TEST(Statistics, autosensorMessageHasOnlyTheFiguresThatWereAdded) {
    Messages messages;
    correlation::AutosensorStatistics autosensor(STATISTICS_START);
    // The zero is a real sample: it becomes the minimum and counts in the average, (4 + 0 + 8) / 3
    // = 4.
    for (uint64_t value : {4u, 0u, 8u}) autosensor.addValue(value);
    autosensor.rollPeriod(STATISTICS_START + 60001000);
    testsupport::RecordingLog log;
    Protocols__Messages__Shared__AutosensorStatistics* message =
        messages.keep(autosensor.createMessage(messages.allocator, true, &log));
    ASSERT_NE(nullptr, message);
    // A figure that received no value is left out of the message, although the log text prints it
    // as 0.
    EXPECT_FALSE(message->has_sleeptimeusmin || message->has_taketimeusavg || message->has_numthreadsmax);
    EXPECT_TRUE(message->has_removedsamplesmin && message->has_removedsamplesmax && message->has_removedsamplesavg);
    EXPECT_EQ(0u, message->removedsamplesmin);
    EXPECT_EQ(8u, message->removedsamplesmax);
    EXPECT_DOUBLE_EQ(4.0, message->removedsamplesavg);
    EXPECT_TRUE(
        log.contains("AutosensorStatistics: SleepTimeUs(Min=0, Max=0, Avg=0) TakeTimeUs(Min=0, Max=0, Avg=0) "
                     "Threads(Min=0, Max=0, Avg=0) RemovedSamples(Min=0, Max=8, Avg=4)"))
        << log.joined();
    EXPECT_EQ(nullptr, autosensor.createMessage(messages.allocator, false, nullptr));

    // An exhausted allocator: the period is lost, the lock is free again.
    autosensor.addValue(1);
    // The last period closed at 60001000 us after the start, so almost 70 s have passed and this
    // roll closes the next one.
    autosensor.rollPeriod(STATISTICS_START + 130000000);
    MessageAllocator tiny(1);
    EXPECT_THROW(autosensor.createMessage(tiny, false, nullptr), agent::communication::OutOfMessageBuffersException);
    // This call would block if the exception had left the lock held. The value 2 belongs to the
    // open period and the closed one was used up by the failed attempt, so the following call
    // finds nothing to send.
    autosensor.addValue(2);
    EXPECT_EQ(nullptr, autosensor.createMessage(messages.allocator, false, nullptr));
}

TEST(Statistics, countsOfForkedChildrenReachTheParent) {
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("StatisticsForkHelper"), "10000"}, {});
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("root=40000 percent=50 all=80000 removed-max=4")) << result.output;
}

}  // namespace
