/*
 * Checks how asynchronous messages are queued, packed into envelopes, posted, backed up after a
 * failure and given up at shutdown. The first group drives a whole dispatcher against a test
 * server and judges it by the records the server kept, the dispatcher's statistics and the log.
 * Messages sent before initialize() wait in the queue, which lets a test set up a backlog first.
 * The last two tests use the backup queue alone and move its clock by hand, so that ages and log
 * intervals are exact to the millisecond.
 */
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "DispatcherFixture.h"
#include "agent/communication/BackupQueue.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "testsupport/Eventually.h"

namespace communicationtest {
namespace {

using AsyncQueueTest = DispatcherTest;
constexpr ac::ContentType SUB_PATH = PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH;

// Message ids of the recorded lines, by post.
std::map<long long, std::vector<long long>> idsByPost(const std::vector<std::string>& records) {
    // The map sorts by post number, and the ids within a post keep the order of the records, so
    // the result shows both the order of the envelopes and the order inside each.
    std::map<long long, std::vector<long long>> posts;
    for (const std::string& line : records) {
        posts[recordNumber(line, "post")].push_back(recordNumber(line, "messageId"));
    }
    return posts;
}

// The backlog is complete before initialize(), so the packing does not depend on when each send
// happens. Three messages of 300 bytes make 900, and a fourth would pass the limit of 1000, so ids
// 1 to 3 and 4 to 6 share envelopes. Id 7 is over the limit by itself and is still sent, but
// neither joins the earlier messages nor lets id 8 join it.
TEST_F(AsyncQueueTest, envelopesStayUnderThePayloadLimitAndAnOversizedMessageTravelsAlone) {
    agent_.flags.setIntFlag("native.dispatcher.maxAsyncPayloadSizeInBytes", 1000, false);
    for (int i = 0; i < 6; ++i) sendBytes(300, SUB_PATH);
    sendBytes(3000, SUB_PATH);
    sendBytes(300, SUB_PATH);
    initialize();
    const auto posts = idsByPost(waitForRecords(8));
    std::vector<std::vector<long long>> envelopes;
    for (const auto& post : posts) envelopes.push_back(post.second);
    EXPECT_EQ(envelopes, (std::vector<std::vector<long long>>{{1, 2, 3}, {4, 5, 6}, {7}, {8}}));
    // Counts the messages inside envelopes, 8, and not the 4 envelopes.
    EXPECT_EQ(dispatcher_->getStatistics()->envelopeMessageCount.load(), 8u);
}

// A sub-path passes too: it carries no cluster time, and one traced before the
// server's first answer must not be lost.
TEST_F(AsyncQueueTest, beforeClusterTimeOnlyTheListedTypesPassAndEachDropIsLoggedOnce) {
    constexpr ac::ContentType SELF_MONITORING = PROTOCOLS__DISPATCHING__CONTENT__TYPE__SELF_MONITORING_SET;
    agent_.clusterClock.known = false;
    initialize();
    sendBytes(10, SELF_MONITORING);
    sendBytes(10, SELF_MONITORING);
    sendAgentState();
    sendBytes(10, SUB_PATH);
    dispatcher_->flush();
    const auto records = waitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(recordText(records[0], "contentType"), "AGENT_STATE");
    EXPECT_EQ(recordText(records[1], "contentType"), "SUB_PATH");
    for (const std::string& record : records) {
        EXPECT_EQ(recordNumber(record, "timestamp"), -1) << "no cluster time stamp before it is known";
    }
    // Two messages of this type were dropped, but the line appears once.
    EXPECT_EQ(agent_.log.count("Dropping async message with type SELF_MONITORING_SET because cluster time is not yet "
                               "available (this message will only be logged once)\n  at "),
              1u);
    // The type that was dropped above now gets through, with a cluster time stamp in place of -1.
    agent_.clusterClock.known = true;
    sendBytes(10, SELF_MONITORING);
    dispatcher_->flush();
    const auto later = waitForRecords(3);
    EXPECT_EQ(recordText(later[2], "contentType"), "SELF_MONITORING_SET");
    EXPECT_EQ(recordNumber(later[2], "timestamp"), 1700000000000LL);
}

// The check looks at the bytes already queued, not at the sum with the new message. With 0 used,
// 100 bytes go in; with 100 used the queue is not yet past its budget and takes 1 more; with 101
// used the next message is refused. Nothing drains the queue here because initialize() is not
// called.
TEST_F(AsyncQueueTest, theQueueAdmitsUpToItsBudgetAndRefusesPastIt) {
    DispatcherSizes sizes;
    sizes.asyncQueue = 100;
    createDispatcher(sizes);
    sendBytes(100, SUB_PATH);
    sendBytes(1, SUB_PATH);  // exactly at the budget: still queued
    // Compared after the refusal, to show that the refused message leaves no memory behind in the
    // allocator.
    const std::uint64_t before = allocator().getUsedBytes();
    std::vector<std::uint8_t> bytes(1, 'x');
    try {
        dispatcher_->sendAsyncBytes(bytes, SUB_PATH, toServer());
        FAIL() << "no exception";
    } catch (const ac::OutOfMessageBuffersException& error) {
        EXPECT_STREQ(error.what(),
                     "sendAsync: async message queue 100% full (101 of 100 bytes used). Dropping message of type "
                     "SUB_PATH.");
    }
    EXPECT_EQ(allocator().getUsedBytes(), before);
    EXPECT_EQ(dispatcher_->getStatistics()->skippedMessages.load(), 1u);
}

// Unlike a full queue, a full allocator does not throw to the sender: 8192 bytes cannot fit into
// 4096, so both messages are counted as skipped and share one warning. The small message
// afterwards shows that the dispatcher goes on working.
TEST_F(AsyncQueueTest, bytesTheAllocatorHasNoRoomForAreDroppedCountedAndWarnedAboutOnce) {
    DispatcherSizes sizes;
    sizes.allocator = 4096;
    createDispatcher(sizes);
    initialize();
    EXPECT_NO_THROW(sendBytes(8192, SUB_PATH));
    EXPECT_NO_THROW(sendBytes(8192, SUB_PATH));
    EXPECT_EQ(dispatcher_->getStatistics()->skippedMessages.load(), 2u);
    EXPECT_EQ(agent_.log.count("Dropping async message with type SUB_PATH of 8192 bytes: the message allocator has "
                               "no room"),
              1u);
    sendBytes(10, SUB_PATH);
    dispatcher_->flush();
    const auto records = waitForRecords(1);
    ASSERT_EQ(records.size(), 1u) << "only the message that fitted arrives";
    EXPECT_EQ(recordText(records[0], "contentType"), "SUB_PATH");
}

// The one-way agent state is queued first and still leaves last. The two responses carry the ids
// passed to sendAsync, and 502, queued after 501, overtakes it.
TEST_F(AsyncQueueTest, responsesGoOutFirstNewestFirst) {
    sendAgentState();
    AgentStateMessage first = AgentStateMessage::create(allocator());
    ac::DispatchableUniqueMessage firstHolder = ac::DispatchableUniqueMessage::wrap(allocator(), first.base());
    dispatcher_->sendAsync(firstHolder, toServer(), 501);
    AgentStateMessage second = AgentStateMessage::create(allocator());
    ac::DispatchableUniqueMessage secondHolder = ac::DispatchableUniqueMessage::wrap(allocator(), second.base());
    dispatcher_->sendAsync(secondHolder, toServer(), 502);
    initialize();
    const auto records = waitForRecords(3);
    EXPECT_EQ(recordNumber(records[0], "messageId"), 502);
    EXPECT_EQ(recordNumber(records[1], "messageId"), 501);
    EXPECT_EQ(recordText(records[1], "mepType"), "RESPONSE");
    EXPECT_EQ(recordText(records[2], "mepType"), "ONEWAY");
}

// A flush after each send makes three separate envelopes, and the three failures log one line.
// Once a server answers again, the fresh envelope goes first and the backlog follows from the
// oldest on, hence 4, 1, 2, 3.
TEST_F(AsyncQueueTest, failedEnvelopesWaitInTheBackupQueueAndAreResentOldestFirst) {
    const std::uint16_t port = server_.port();
    const std::string url = server_.url() + "/communication";
    server_.stop();
    initialize(url);
    for (int i = 0; i < 3; ++i) {
        sendBytes(50, SUB_PATH);
        dispatcher_->flush();
    }
    EXPECT_EQ(dispatcher_->getBackupQueue().size(), 3u);
    EXPECT_EQ(agent_.log.count("Exception sending async messages: unable to perform request using " + url), 1u);

    testserver::ServerOptions options;
    // The dispatcher keeps the URL it was initialized with, so the new server has to listen on the
    // old port.
    options.port = port;
    testserver::TestServer back(options);
    back.start();
    sendBytes(50, SUB_PATH);
    dispatcher_->flush();
    ASSERT_TRUE(back.waitForRecords(4, std::chrono::seconds(20)));
    std::vector<long long> ids;
    for (const std::string& line : back.records()) ids.push_back(recordNumber(line, "messageId"));
    EXPECT_EQ(ids, (std::vector<long long>{4, 1, 2, 3}));
    EXPECT_EQ(dispatcher_->getBackupQueue().size(), 0u);
    // The server is a local of this test and goes before the fixture's dispatcher does, so the
    // dispatcher is shut down while the server still exists.
    dispatcher_->shutdown(false);
}

// A failed heartbeat keeps envelopes from being posted at all, which the post count of 0 shows,
// though the server is up. After the heartbeat recovers, the next flush sends the new envelope
// first and then the two that waited.
TEST_F(AsyncQueueTest, whileTheHeartbeatFailsEnvelopesGoToTheBackupQueue) {
    initialize();
    dispatcher_->setHeartbeatSucceeded(false);
    sendBytes(50, SUB_PATH);
    dispatcher_->flush();
    sendBytes(50, SUB_PATH);
    dispatcher_->flush();
    EXPECT_EQ(server_.postCount(), 0u);
    EXPECT_EQ(dispatcher_->getBackupQueue().size(), 2u);
    EXPECT_EQ(agent_.log.count("Exception sending async messages: Not sent because last heartbeat failed."), 1u);
    dispatcher_->setHeartbeatSucceeded(true);
    sendBytes(50, SUB_PATH);
    dispatcher_->flush();
    std::vector<long long> ids;
    for (const std::string& line : waitForRecords(3)) ids.push_back(recordNumber(line, "messageId"));
    EXPECT_EQ(ids, (std::vector<long long>{3, 1, 2}));
}

TEST_F(AsyncQueueTest, shutdownFlushesTheQueueAndDropsLaterEvents) {
    initialize();
    sendBytes(10, SUB_PATH);
    dispatcher_->shutdown(false);
    // Read without waiting: the flush has to be finished when shutdown() returns.
    EXPECT_EQ(server_.records().size(), 1u);
    sendBytes(10, SUB_PATH);
    EXPECT_TRUE(agent_.log.contains("Dropping async message with type SUB_PATH as we are already shutting down"));
}

TEST_F(AsyncQueueTest, anAbortCutsAStalledPostInFlightAndTheShutdownPostsGetShortTimeOuts) {
    initialize();
    testserver::Action stall;
    stall.stall = true;
    // One stalled answer for the post that is cut in flight, and one for the message that is left
    // for the shutdown to send.
    server_.script().pushAction(stall);
    server_.script().pushAction(stall);
    sendBytes(10, SUB_PATH);
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The abort has to meet a post in flight, so the loop keeps waking the sender until the server
    // has counted one, and gives up after 10 s.
    while (server_.postCount() < 1 && std::chrono::steady_clock::now() < waitUntil) {
        dispatcher_->wakeAsyncSender();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server_.postCount(), 1u);
    sendBytes(10, SUB_PATH);  // waits behind the stalled post, then stalls too

    const auto start = std::chrono::steady_clock::now();
    std::thread([this] { dispatcher_->abortTransfers(); }).join();  // any thread, no lock
    dispatcher_->shutdown(false);
    // Without the cut, the second post alone waited out the 6 s short time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// Envelopes that no post could deliver are dropped at the stop and told in
// the count of messages not flushed.
TEST_F(AsyncQueueTest, theStopCountsTheBackedUpMessagesAmongThoseNotFlushed) {
    testserver::Action unavailable;
    unavailable.status = 503;
    // More refusals than the first post needs, so that later attempts with the same messages, up
    // to four posts in all, fail as well.
    for (int i = 0; i < 4; ++i) server_.script().pushAction(unavailable);
    initialize();
    sendBytes(10, SUB_PATH);
    sendBytes(10, SUB_PATH);
    dispatcher_->flush();
    ASSERT_TRUE(testsupport::eventually([this] { return dispatcher_->getBackupQueue().size() > 0; }));
    dispatcher_->shutdown(false);
    EXPECT_TRUE(agent_.log.contains("2 async messages not flushed")) << agent_.log.joined();
}

// ---- the backup queue alone, on a clock the test drives ----

std::unique_ptr<ac::BackupMessage> envelope(std::size_t size, std::uint64_t messages, std::int64_t stamp = 0) {
    // Only the size matters, not the content. A stamp of 0 lets the queue put in its own current
    // time, while any other stamp is kept, as for an envelope that is queued again.
    auto message = std::make_unique<ac::BackupMessage>();
    message->bytes.assign(size, 1);
    message->messageCount = messages;
    message->timestamp = stamp;
    return message;
}

TEST(BackupQueueTest, agesOverflowsAndRefusesAsSpecified) {
    RecordingLog log;
    ac::dispatcher::DispatcherStatistics statistics;
    std::int64_t now = 1000000;
    // The clock reads now by reference, so changing the variable moves the queue's time. The unit
    // is milliseconds.
    ac::BackupQueue queue(100, &log, &statistics, [&now] { return now; });

    queue.enqueue(envelope(40, 2));
    now += 10;
    queue.enqueue(envelope(40, 3));
    EXPECT_EQ(queue.bytes(), 80u);
    // Overflow drops the oldest.
    queue.enqueue(envelope(40, 4));
    // 80 + 40 bytes would pass the limit of 100, so the first envelope went. That is one buffer
    // dropped, but two messages skipped, since it carried two.
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(statistics.droppedMessageBuffers.load(), 1u);
    EXPECT_EQ(statistics.skippedMessages.load(), 2u);
    EXPECT_TRUE(log.contains("Backup message queue is full. Skipping old messages."));
    // Too large and empty envelopes are refused.
    queue.enqueue(envelope(101, 5));
    queue.enqueue(envelope(0, 6));
    EXPECT_EQ(log.count("Message is empty or too large for queue."), 2u);
    // The refused envelopes count with their messages too: 2 + 5 + 6 = 13.
    EXPECT_EQ(statistics.skippedMessages.load(), 13u);
    // Entries older than 50 minutes go.
    now += 3000000;
    queue.dropExpired();
    // Both entries left were stamped 1000010 and the clock now shows 4000010, an age of exactly
    // 3000000 ms. One more millisecond removes them.
    EXPECT_EQ(queue.size(), 2u) << "exactly 50 minutes is not too old";
    now += 1;
    queue.dropExpired();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.bytes(), 0u);
    // A re-queued entry keeps its stamp and stays the oldest.
    queue.enqueue(envelope(10, 1));
    queue.enqueue(envelope(10, 1, 5));
    // The entry stamped 5 was added last, so the stamp decides which is the oldest, not the order
    // of arrival.
    EXPECT_EQ(queue.takeOldest()->timestamp, 5);
}

// During a long outage the overflow is counted by message and logged with the
// count, at most once a minute whatever the number of overflows, and once
// more at the stop.
TEST(BackupQueueTest, overflowIsCountedAndLoggedAtMostOnceAMinute) {
    RecordingLog log;
    ac::dispatcher::DispatcherStatistics statistics;
    std::int64_t now = 1000000;
    ac::BackupQueue queue(100, &log, &statistics, [&now] { return now; });
    const std::string line = "Backup message queue is full. Skipping old messages. ";
    // One enqueue after moving the clock on. overflowInAll is the running total of messages lost
    // to overflow, and newLine is the end of the log line the step must add, or null if it must
    // add none.
    struct Step {
        std::int64_t advanceMillis;
        std::uint64_t messages;
        std::uint64_t overflowInAll;
        const char* newLine;
    };
    // Two envelopes of 40 bytes fit, so from the third step on each enqueue pushes out the one
    // from two steps before: 2, 3, 4, 5 and 6 messages give totals of 2, 5, 9, 14 and 20. The
    // first overflow is logged at once. The fifth step comes 59999 ms later and stays silent, the
    // sixth reaches 60000 ms and reports 14 - 2 = 12.
    const Step steps[] = {
        {0, 2, 0, nullptr},     {0, 3, 0, nullptr},     {0, 4, 2, "2 skipped since the last report, 2 in all."},
        {10000, 5, 5, nullptr}, {49999, 6, 9, nullptr}, {1, 7, 14, "12 skipped since the last report, 14 in all."},
        {1000, 1, 20, nullptr},
    };
    std::size_t lines = 0;
    for (const Step& step : steps) {
        now += step.advanceMillis;
        queue.enqueue(envelope(40, step.messages));
        EXPECT_EQ(statistics.backupQueueOverflowMessages.load(), step.overflowInAll) << step.messages;
        if (step.newLine != nullptr) {
            ++lines;
            EXPECT_TRUE(log.contains(line + step.newLine)) << log.joined();
        }
        EXPECT_EQ(log.count(line), lines) << step.messages;
    }
    // The stop tells the overflow since the last line, once; the entries left
    // are dropped, counted, and their messages returned.
    queue.reportOverflow();
    // The last step lost 6 messages after the line that told 14, and the stop reports them without
    // waiting for the minute to pass.
    EXPECT_TRUE(log.contains(line + "6 skipped since the last report, 20 in all.")) << log.joined();
    // With nothing lost since the last report, a second call adds no line.
    queue.reportOverflow();
    EXPECT_EQ(log.count(line), lines + 1);
    const std::uint64_t dropped = statistics.droppedMessageBuffers.load();
    // The envelopes of the last two steps, with 7 messages and 1, are still queued. clear()
    // returns their messages, while the statistic grows by the two buffers.
    EXPECT_EQ(queue.clear(), 7u + 1u);
    EXPECT_EQ(statistics.droppedMessageBuffers.load(), dropped + 2);
    EXPECT_EQ(queue.bytes(), 0u);
}

}  // namespace
}  // namespace communicationtest
