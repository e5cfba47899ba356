// The worker's string cache proxy: what it forwards as command 2, what it
// remembers (2048 strings, resent after a second), its 'No Caching' renewal
// puts, and the companion's receiver putting the string into a real cache.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "WorkerCommandTestSupport.h"
#include "agent/multiprocess/CmdPutString.h"
#include "agent/multiprocess/SharedStringCacheState.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "agent/multiprocess/WorkerProxyCachedStrings.h"
#include "util/IStringCache.h"

namespace {

using agent::multiprocess::WorkerProxyCachedStrings;

// All strings made here carry the same CCSID, because the proxy tests compare hash and text only.
// The caller gives up ownership with the returned pointer.
std::unique_ptr<const util::HashableString> cachedText(const std::string& value) {
    return std::unique_ptr<const util::HashableString>(new util::HashableString(value, 1209));
}

class WorkerProxyCachedStringsTest : public ::testing::Test {
protected:
    // The proxy is declared last in the fixture, so the handler, clock, queue and state it points
    // to are built before it and destroyed after it.
    WorkerProxyCachedStringsTest() : proxy_(&handler_, &clock_) {
        queue_.setSender(&sender_);
        proxy_.setCommandQueue(&queue_);
        proxy_.setCacheState(&state_);
    }

    // The strings written so far, as "hash:text".
    std::vector<std::string> sent() {
        // Commands reach the sender only on a flush. Each body is read as an 8-byte hash, a 4-byte
        // length, the text from offset 12 and two closing bytes, so "seven" takes 19 bytes. memcpy
        // avoids reading the numbers through unaligned pointers.
        queue_.flush();
        std::vector<std::string> result;
        for (const workertest::Frame& frame : sender_.frames) {
            EXPECT_EQ(frame.commandId, 2);
            std::uint64_t hash = 0;
            std::uint32_t length = 0;
            std::memcpy(&hash, frame.body.data(), 8);
            std::memcpy(&length, frame.body.data() + 8, 4);
            EXPECT_EQ(frame.body.size(), 14u + length);
            result.push_back(std::to_string(hash) + ":" +
                             std::string(reinterpret_cast<const char*>(frame.body.data()) + 12, length));
        }
        // Clearing the frames makes each call return only what was written since the one before.
        sender_.frames.clear();
        return result;
    }

    workertest::TestHandler handler_;
    workertest::ManualClock clock_;
    workertest::CapturingSender sender_;
    agent::multiprocess::WorkerEventQueue queue_;
    agent::multiprocess::SharedStringCacheState state_;
    WorkerProxyCachedStrings proxy_;
};

TEST_F(WorkerProxyCachedStringsTest, aPutStringIsKnownForJustUnderASecondThenResent) {
    // A put returns its hash when the string was queued and 0 when it was not, which is how the
    // later tests tell the two apart.
    EXPECT_EQ(proxy_.put(7, cachedText("seven")), 7u);
    EXPECT_EQ(sent(), std::vector<std::string>{"7:seven"});
    ASSERT_NE(proxy_.get(7), nullptr);
    EXPECT_EQ(proxy_.get(7)->text(), "seven");
    // Tests both sides of the limit: at 999999 microseconds after the put the string is still
    // known, and one more makes the full 1000000 at which it is not.
    clock_.micros += 999999;
    EXPECT_TRUE(proxy_.contains(7));
    clock_.micros += 1;
    EXPECT_FALSE(proxy_.contains(7));
    // A count of 1 also shows that the earlier lookup, made within the second, logged nothing of
    // the kind. The hash appears as 16 digits.
    EXPECT_EQ(handler_.log.count("WorkerProxyCachedStrings: contained String(0000000000000007) but will be resent"), 1u)
        << handler_.log.joined();
    // With caching on every put goes out; avoiding repeats is the caller's contains.
    EXPECT_EQ(proxy_.put(7, cachedText("seven")), 7u);
    EXPECT_EQ(sent().size(), 1u);
    // The second put restarted the second, otherwise the string would still count as too old here.
    EXPECT_TRUE(proxy_.contains(7));
}

TEST_F(WorkerProxyCachedStringsTest, theLeastRecentlyPutStringIsEvictedAndLookupsDoNotSaveIt) {
    const std::size_t capacity = WorkerProxyCachedStrings::CAPACITY;
    // Nothing is flushed in this test, so the commands of all three proxies wait in one queue.
    // With 2048 strings per proxy that makes 2049 + 2050 + 2049 = 6148, and the queue needs room
    // for them, since a refused put returns 0 and fails the assertion.
    for (std::uint64_t hash = 1; hash <= capacity + 1; ++hash) ASSERT_EQ(proxy_.put(hash, cachedText("s")), hash);
    EXPECT_FALSE(proxy_.contains(1));
    EXPECT_EQ(proxy_.get(1), nullptr);
    EXPECT_TRUE(proxy_.contains(2));
    EXPECT_EQ(proxy_.size(), capacity);

    // 2048 strings, the first put again, then a new one: the second goes.
    WorkerProxyCachedStrings fresh(&handler_, &clock_);
    // This proxy is given no cache state and still forwards its puts, so a missing state counts as
    // caching being on.
    fresh.setCommandQueue(&queue_);
    for (std::uint64_t hash = 1; hash <= capacity; ++hash) ASSERT_EQ(fresh.put(hash, cachedText("s")), hash);
    // Putting a known hash replaces its text and makes it the newest without taking another place,
    // so nothing is evicted yet. The put after it pushes out hash 2, by then the oldest.
    ASSERT_EQ(fresh.put(1, cachedText("again")), 1u);
    ASSERT_EQ(fresh.put(capacity + 1, cachedText("new")), capacity + 1);
    EXPECT_TRUE(fresh.contains(1));
    EXPECT_EQ(fresh.get(1)->text(), "again");
    EXPECT_FALSE(fresh.contains(2));

    // Looking the first one up instead of putting it does not keep it.
    WorkerProxyCachedStrings looked(&handler_, &clock_);
    looked.setCommandQueue(&queue_);
    for (std::uint64_t hash = 1; hash <= capacity; ++hash) ASSERT_EQ(looked.put(hash, cachedText("s")), hash);
    EXPECT_TRUE(looked.contains(1));
    EXPECT_NE(looked.get(1), nullptr);
    // Hash 1 was just found by both lookups and is still the one evicted, because only puts change
    // the order.
    ASSERT_EQ(looked.put(capacity + 1, cachedText("new")), capacity + 1);
    EXPECT_FALSE(looked.contains(1));
    EXPECT_TRUE(looked.contains(2));
}

TEST_F(WorkerProxyCachedStringsTest, withoutCachingOnlyAnEmptyRenewalPutGoesOutAtMostOncePerInterval) {
    // Sent while caching is on, so that hash 5 is a remembered string later. The sent() call after
    // it only empties the recorded frames.
    ASSERT_EQ(proxy_.put(5, cachedText("five")), 5u);
    sent();
    state_.setNoCaching(true);
    // The construction counts as the last renewal.
    clock_.micros += WorkerProxyCachedStrings::RENEWAL_INTERVAL_MICROS;
    // The put returns 0 although a frame goes out: the renewal carries hash 0 and an empty text in
    // place of "nine", and neither hash is remembered.
    EXPECT_EQ(proxy_.put(9, cachedText("nine")), 0u);
    EXPECT_EQ(sent(), std::vector<std::string>{"0:"});
    EXPECT_FALSE(proxy_.contains(0));
    EXPECT_FALSE(proxy_.contains(9));
    // One microsecond short of the interval since the last renewal, so "ten" triggers nothing.
    clock_.micros += WorkerProxyCachedStrings::RENEWAL_INTERVAL_MICROS - 1;
    EXPECT_EQ(proxy_.put(10, cachedText("ten")), 0u);
    EXPECT_TRUE(sent().empty());
    // A string sent a second ago or more is not sent, not even as a renewal.
    clock_.micros += WorkerProxyCachedStrings::RESEND_AFTER_MICROS;
    // A renewal is due by now, yet this put sends none and does not use it up: the put of 11 right
    // after it still gets the renewal out.
    EXPECT_EQ(proxy_.put(5, cachedText("five")), 0u);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(proxy_.put(11, cachedText("eleven")), 0u);
    EXPECT_EQ(sent(), std::vector<std::string>{"0:"});
    state_.setNoCaching(false);
    // Hash 11 only triggered a renewal before, so with caching back on it goes out under its own
    // hash and with its text.
    EXPECT_EQ(proxy_.put(11, cachedText("eleven")), 11u);
    EXPECT_EQ(sent(), std::vector<std::string>{"11:eleven"});
}

TEST_F(WorkerProxyCachedStringsTest, nothingIsForwardedWithoutAQueueAndRefusalsAreCountedIntoOneWarning) {
    WorkerProxyCachedStrings detached(&handler_, &clock_);
    // Without a queue the string is not remembered either; otherwise contains would claim a string
    // that was never forwarded.
    EXPECT_EQ(detached.put(3, cachedText("three")), 0u);
    EXPECT_EQ(detached.size(), 0u);

    sender_.refusing = true;
    // Each put queues one command and the test never flushes, so this loop leaves the queue full.
    for (std::uint64_t hash = 1; hash <= agent::multiprocess::WorkerEventQueue::CAPACITY; ++hash) {
        ASSERT_EQ(proxy_.put(hash, cachedText("s")), hash);
    }
    // All three puts are refused. A refused string must stay unknown, so that a later put can try
    // it again.
    for (std::uint64_t hash = 1; hash <= 3; ++hash) EXPECT_EQ(proxy_.put(100000 + hash, cachedText("s")), 0u);
    EXPECT_FALSE(proxy_.contains(100001));
    // The first refusal is reported at once with a count of 1. The clock does not move, so the
    // other two add no second line.
    EXPECT_EQ(handler_.log.count("WorkerProxyCachedStrings: failed to queue 1 CmdPutString(s)"), 1u)
        << handler_.log.joined();
    EXPECT_EQ(handler_.log.count("failed to queue"), 1u);
}

TEST(CmdPutStringTest, theCompanionPutsTheTextWithItsCcsidAndAnEmptyTextTakes14Bytes) {
    workertest::TestHandler handler;
    workertest::CapturingSender sender;
    // The explicit length of 3 keeps the zero byte inside the text; built from the plain literal,
    // the string would end after "a".
    for (const util::HashableString& value :
         {util::HashableString("", 1208), util::HashableString(std::string("a\0b", 3), 1209)}) {
        agent::multiprocess::CmdPutString::Event event(&handler, 42,
                                                       std::make_shared<const util::HashableString>(value));
        ASSERT_TRUE(event.send(&sender));
    }
    ASSERT_EQ(sender.frames.size(), 2u);
    // 8 bytes of hash, 4 of length, no text and 2 for the CCSID make 14; the three-byte text makes
    // 17.
    EXPECT_EQ(sender.frames[0].body.size(), 14u);
    EXPECT_EQ(sender.frames[1].body.size(), 17u);

    // A minimal cache: the receiver's target is the companion's IStringCache.
    struct Recorded : util::IStringCache {
        void setCacheState(util::IStringCacheState*) override {}
        util::HashableString::Key put(util::HashableString::Key key,
                                      std::unique_ptr<const util::HashableString> value) override {
            keys.push_back(key);
            // Copies the string, because the pointer passed in frees the original when this method
            // returns.
            values.push_back(*value);
            return key;
        }
        StringPtr get(util::HashableString::Key) override { return nullptr; }
        bool contains(util::HashableString::Key) override { return false; }
        std::uint64_t size() override { return values.size(); }
        void addListener(std::int64_t, Listener) override {}
        void removeListener(std::int64_t) override {}
        std::vector<util::HashableString::Key> keys;
        std::vector<util::HashableString> values;
    } cache;
    agent::multiprocess::CmdPutString::EventReceiver receiver(&handler);
    receiver.setStringCache(&cache);
    // Both events use hash 42, and Recorded keeps every put rather than replacing by key, so index
    // 0 is the empty text and index 1 the other.
    for (const workertest::Frame& frame : sender.frames) receiver.process(frame.body.data(), frame.body.size());
    ASSERT_EQ(cache.values.size(), 2u);
    EXPECT_EQ(cache.keys[0], 42u);
    EXPECT_EQ(cache.values[0].text(), "");
    EXPECT_EQ(cache.values[0].getCcsid(), 1208);
    EXPECT_EQ(cache.values[1].text(), std::string("a\0b", 3));
    EXPECT_EQ(cache.values[1].getCcsid(), 1209);
}

}  // namespace
