// Suspension detection over a monotonic clock and a cluster clock the test
// sets: one table of runs, each with the time since the previous run.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "MetricsTestSupport.h"
#include "RecordingAgent.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/module/AgentSuspensionDetection.h"
#include "protocols/messages/events.pb-c.h"
#include "protocols/messages/events.pb.h"
#include "testsupport/RecordingLog.h"
#include "util/IllegalStateException.h"

namespace {

using agent::module::AgentSuspensionDetection;
namespace events = protocols::messages::events;

class SuspensionFixture {
public:
    // The clocks and the listener point back into the fixture, so it has to stay at one address
    // while the module is in use. That address is also the listener key, which a test can use to
    // remove or replace the listener.
    explicit SuspensionFixture(std::int64_t periodMs = 10000) {
        AgentSuspensionDetection::Clocks clocks;
        // Reads nowMs at the time of the call, so a change takes effect at the next run; 5000000
        // ms become 5000000000000 ns, well within 64 bits.
        clocks.monotonicNanos = [this] { return nowMs * 1000000; };
        clocks.clusterClock = &cluster;
        clocks.log = &log;
        module.initializeForTest(periodMs, clocks);
        module.addListener(this, [this](std::int64_t lateMs) { heard.push_back(lateMs); });
    }

    // Advances the clock and runs the handler; the event, if one was built.
    std::unique_ptr<events::AgentSuspensionEvent> runAfter(std::int64_t elapsedMs) {
        nowMs += elapsedMs;
        // The handler returns a C struct that the caller has to free; decodeAndFree turns it into
        // the C++ message, so the tests have nothing to release.
        Protocols__Messages__Events__AgentSuspensionEvent* event = module.handler(allocator);
        if (event == nullptr) return nullptr;
        return std::make_unique<events::AgentSuspensionEvent>(
            agenttest::decodeAndFree<events::AgentSuspensionEvent>(&event->base));
    }

    // Starts above 0, so a recorded run differs from the 0 that getLastRunMs gives before any run.
    std::int64_t nowMs = 5000000;
    agenttest::FakeClusterClock cluster;
    testsupport::RecordingLog log;
    agent::communication::MessageAllocator allocator{1 << 16};
    AgentSuspensionDetection module;
    std::vector<std::int64_t> heard;
};

// Lateness is the elapsed time less the 10000 ms period, and 20000 ms is enough for a report:
// 29900 gives 19900 and silence, 30000 gives 20000 and a warning. Without cluster time the
// listener and the log still get it, but no event is built. Seconds are cut, not rounded, so 25999
// ms reads as 25.
TEST(AgentSuspensionDetectionTest, aRunTwentySecondsLateIsReportedOnce) {
    const char* const REPORT_20 =
        "Potential suspension detected. It is now 20 seconds later than we expected - sending message to server.";
    struct Row {
        std::int64_t elapsedMs;
        bool clusterTime;
        std::int64_t heardMs;  // 0: no listener call
        bool event;
        const char* logged;  // null: no line
    } rows[] = {
        {3600000, true, 0, false, nullptr},  // the first run never reports
        {10000, true, 0, false, nullptr},
        {29900, true, 0, false, nullptr},  // 19.9 s late
        {30000, true, 20000, true, REPORT_20},
        {10000, true, 0, false, nullptr},  // measured from the late run
        {30000, false, 20000, false,
         "Potential suspension detected. It is now 20 seconds later than we expected - not sending message to server."},
        {35999, true, 25999, true, "It is now 25 seconds later"},
    };
    SuspensionFixture fixture;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "after " << row.elapsedMs << " ms");
        fixture.heard.clear();
        fixture.log.clear();
        fixture.cluster.known = row.clusterTime;
        std::unique_ptr<events::AgentSuspensionEvent> event = fixture.runAfter(row.elapsedMs);
        EXPECT_EQ(row.heardMs == 0 ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{row.heardMs},
                  fixture.heard);
        // The last run moves on after a late run too, which is why a run 10000 ms after it counts
        // as on time.
        EXPECT_EQ(fixture.nowMs, fixture.module.getLastRunMs());
        ASSERT_EQ(row.event, event != nullptr);
        if (event) {
            EXPECT_EQ(fixture.cluster.millis.load(), event->timestamp());
            EXPECT_EQ(row.heardMs, event->duration());
            EXPECT_EQ(events::AgentSuspensionEvent().contenttype(), event->contenttype());
        }
        if (row.logged == nullptr) {
            EXPECT_TRUE(fixture.log.empty()) << fixture.log.joined();
        } else {
            EXPECT_EQ(1u, fixture.log.count(std::string("5:") + "Potential suspension")) << fixture.log.joined();
            EXPECT_TRUE(fixture.log.contains(row.logged)) << fixture.log.joined();
        }
    }
}

TEST(AgentSuspensionDetectionTest, afterShutdownAndOnFailuresTheLastRunStays) {
    SuspensionFixture fixture;
    fixture.runAfter(0);
    const std::int64_t first = fixture.module.getLastRunMs();

    // A full allocator: the listeners heard it, the next run reports again.
    agent::communication::MessageAllocator full(1);
    // The clock is moved by hand because runAfter would use the fixture's larger allocator. 40000
    // ms less the period makes the 30000 heard below.
    fixture.nowMs += 40000;
    EXPECT_ANY_THROW(fixture.module.handler(full));
    EXPECT_EQ(first, fixture.module.getLastRunMs());
    EXPECT_EQ(std::vector<std::int64_t>{30000}, fixture.heard);
    // No time passes here, yet the run is late again, because the failed one left the last run at
    // first.
    ASSERT_NE(nullptr, fixture.runAfter(0));

    const std::int64_t last = fixture.module.getLastRunMs();
    fixture.module.removeListener(&fixture);
    // The key has to be freed before this call, since a listener added under a taken key is
    // ignored; the throw that follows proves that this one stayed.
    fixture.module.addListener(&fixture, [](std::int64_t) { throw std::runtime_error("listener"); });
    fixture.module.addListener(&fixture, [](std::int64_t) {});  // the first of a key stays
    EXPECT_THROW(fixture.runAfter(40000), std::runtime_error);
    EXPECT_EQ(last, fixture.module.getLastRunMs());

    fixture.module.removeListener(&fixture);
    agenttest::RecordingAgent agent("http://127.0.0.1:9");
    fixture.module.shutdown(agent, false);
    // 80000 ms have passed since the last completed run, so null here comes from the shutdown and
    // not from being on time.
    EXPECT_EQ(nullptr, fixture.runAfter(40000));
    EXPECT_EQ(last, fixture.module.getLastRunMs());
}

TEST(AgentSuspensionDetectionTest, theHandlerNeedsItsSetUp) {
    AgentSuspensionDetection notInitialized;
    agent::communication::MessageAllocator allocator(1 << 12);
    EXPECT_THROW(notInitialized.handler(allocator), util::IllegalStateException);
    SuspensionFixture zeroPeriod(0);
    // Setting up with a zero period goes through; the handler is what refuses it, and it records
    // no run.
    EXPECT_THROW(zeroPeriod.runAfter(1000), util::IllegalStateException);
    EXPECT_EQ(0, zeroPeriod.module.getLastRunMs());
}

}  // namespace
