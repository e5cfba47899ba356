// The self-monitoring module inside an initialised agent: its periodic
// function called by the test (the agent's period is an hour, so the center
// calls it only once, as its timer starts) and, once, the center's own sends
// at the test monitoring server. Messages are read by the official protobuf library.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "MetricsTestSupport.h"
#include "RecordingAgent.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/module/SelfMonitoring.h"
#include "protocols/messages/shared.pb-c.h"
#include "protocols/messages/shared.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/Eventually.h"
#include "testsupport/ScratchDirectory.h"
#include "util/SelfMonitoringValue.h"

namespace {

namespace shared = protocols::messages::shared;
using agent::module::SelfMonitoring;

struct Entry {
    std::string key;
    double min;
    double max;
    double sum;
    std::uint64_t count;
    bool operator==(const Entry& other) const {
        return key == other.key && min == other.min && max == other.max && sum == other.sum && count == other.count;
    }
};

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << entry.key << "{" << entry.min << "," << entry.max << "," << entry.sum << "," << entry.count << "}";
}

// The entries of the test's own statistics ("test."), in message order.
std::vector<Entry> testEntries(const shared::SelfMonitoringSet& set) {
    std::vector<Entry> entries;
    for (const shared::SelfMonitoringEntry& entry : set.entries()) {
        if (entry.key().value().rfind("test.", 0) != 0) continue;
        entries.push_back(Entry{entry.key().value(), entry.value().min(), entry.value().max(), entry.value().sum(),
                                entry.value().count()});
    }
    return entries;
}

class SelfMonitoringTest : public ::testing::Test {
protected:
    SelfMonitoringTest() : storage_("kestrova-selfmonitoring") { server_.start(); }
    ~SelfMonitoringTest() override {
        if (agent_) agent_->shutdown(false);
        agent_.reset();
        agent::setOrdwinModeFlag(false);
        server_.stop();
    }

    // Under the default period the test alone runs the periodic function.
    void startAgent(const std::string& periodMs = "3600000") {
        agent_ = std::make_unique<agenttest::RecordingAgent>(server_.url());
        agent_->options["agentname"] = "S";
        agent_->options["storage"] = storage_.path();
        agent_->options["loglevelcon"] = "none";
        agent_->options["periodictaskintervalms"] = periodMs;
        agent_->getFlagRegistry().setBoolFlag("debugSendSelfMonitoringNative", true, false, 0);
        module_ = dynamic_cast<SelfMonitoring*>(agent_->getSelfMonitoring());
        ASSERT_NE(nullptr, module_);
        // The probe counts the center's runs of the function; the test's own
        // runs begin after them.
        module_->registerSignedProvider("probe.center", [this](const std::string&) { return ++centerRuns_; });
        ASSERT_TRUE(agent_->initialize());
        ASSERT_TRUE(agent_->hasClusterTime());
        if (periodMs == "3600000") {
            // The center's timer runs the function in its first pass only when
            // the module registered before that pass, else a period later: its
            // timers end here (joined), and the probe says whether it ran.
            agent_->getPeriodicMessageCenter().stop();
        } else {
            ASSERT_TRUE(testsupport::eventually([this] { return centerRuns_.load() >= 1; }));
        }
        module_->unregisterSignedProvider("probe.center");
        // Waits for the center's run to end (one period at a time): a
        // provider the test registers next is never polled by that run.
        period();
        periods_ = centerRuns_.load() + 1;
    }

    // One run of the periodic function; null when it produced nothing.
    std::unique_ptr<shared::SelfMonitoringSet> period() {
        Protocols__Messages__Shared__SelfMonitoringSet* message = module_->createSelfMonitoringSet(allocator_);
        if (message == nullptr) return nullptr;
        return std::make_unique<shared::SelfMonitoringSet>(
            agenttest::decodeAndFree<shared::SelfMonitoringSet>(&message->base));
    }

    // Outside the classic-product mode: the periods up to the next multiple
    // of six (the center's run counts as the first) give nothing, that one
    // gives the report.
    shared::SelfMonitoringSet report() {
        for (;;) {
            std::unique_ptr<shared::SelfMonitoringSet> message = period();
            ++periods_;
            if (periods_ % 6 != 0) {
                EXPECT_EQ(nullptr, message) << "period " << periods_;
                continue;
            }
            EXPECT_NE(nullptr, message) << "period " << periods_;
            return message ? *message : shared::SelfMonitoringSet();
        }
    }

    testserver::TestServer server_;
    testsupport::ScratchDirectory storage_;
    agent::communication::MessageAllocator allocator_{1 << 22};
    std::unique_ptr<agenttest::RecordingAgent> agent_;
    SelfMonitoring* module_ = nullptr;
    std::atomic<std::int64_t> centerRuns_{0};
    std::int64_t periods_ = 0;
};

TEST_F(SelfMonitoringTest, theSixthPeriodReportsOneEntryPerStatisticWithSamplesSignedFirst) {
    startAgent();
    module_->getSignedValue("test.both").addSample(-5);
    module_->getValue("test.both").addSample(7);
    module_->getValue(std::string("test.cut\0tail", 13)).addSample(1);
    module_->getValueByKey("test.zero").addSample(0.0);
    module_->getValue("test.empty");
    const std::int64_t before = agent_->getClusterTimeProvider()->getTimeMillis();

    const shared::SelfMonitoringSet set = report();
    EXPECT_FALSE(set.has_contenttype());
    EXPECT_LE(set.timeframestart(), set.timeframeend());
    EXPECT_GE(set.timeframeend(), before);
    const std::vector<Entry> expected = {
        {"test.both", -5, -5, -5, 1}, {"test.both", 7, 7, 7, 1}, {"test.cut", 1, 1, 1, 1}, {"test.zero", 0, 0, 0, 1}};
    EXPECT_EQ(expected, testEntries(set));
    for (const shared::SelfMonitoringEntry& entry : set.entries()) {
        EXPECT_EQ(agent_->getCodePage(), entry.key().ccsid());
        EXPECT_FALSE(entry.has_aggregationkey());
    }

    // The statistics started afresh: a period without samples still reports its
    // time frame, which begins where the last one ended. Both ends are cluster
    // times: a correction of the cluster clock between the two reports (the
    // agent's first time syncs follow its start) moves the meeting point by a
    // few milliseconds on a loaded machine.
    const shared::SelfMonitoringSet next = report();
    EXPECT_TRUE(testEntries(next).empty());
    EXPECT_GE(next.timeframestart(), set.timeframeend() - 100);
    EXPECT_LE(next.timeframestart(), set.timeframeend() + 100);
}

TEST_F(SelfMonitoringTest, theClassicProductModeReportsEveryPeriod) {
    agent::setOrdwinModeFlag(true);
    startAgent();
    module_->getValue("test.first").addSample(3);
    std::unique_ptr<shared::SelfMonitoringSet> set = period();
    ASSERT_NE(nullptr, set);
    EXPECT_EQ((std::vector<Entry>{{"test.first", 3, 3, 3, 1}}), testEntries(*set));
}

TEST_F(SelfMonitoringTest, providersArePolledEveryPeriodReplacedAndUnregistered) {
    startAgent();
    module_->registerUnsignedProvider("test.replaced", [](const std::string&) { return 1u; });
    module_->registerUnsignedProvider("test.replaced", [](const std::string&) { return 2u; });
    module_->registerSignedProvider("test.signed", [](const std::string& name) {
        EXPECT_EQ("test.signed", name);
        return -3;
    });
    module_->registerDoubleProvider("test.gone", [](const std::string&) { return 1.5; });
    module_->unregisterDoubleProvider("test.gone");
    module_->unregisterUnsignedProvider("test.unknown");

    // Polled once in each period up to the report.
    const double polls = static_cast<double>(6 - periods_);
    const std::vector<Entry> expected = {{"test.signed", -3, -3, -3 * polls, static_cast<std::uint64_t>(polls)},
                                         {"test.replaced", 2, 2, 2 * polls, static_cast<std::uint64_t>(polls)}};
    EXPECT_EQ(expected, testEntries(report()));
    module_->unregisterSignedProvider("test.signed");
    module_->unregisterUnsignedProvider("test.replaced");
}

TEST_F(SelfMonitoringTest, aThrowingProviderStopsThePeriodAndTheSamplesWaitForTheNextReport) {
    startAgent();
    module_->getValue("test.fed").addSample(4);
    module_->registerDoubleProvider("test.throwing",
                                    [](const std::string&) -> double { throw std::runtime_error("provider"); });
    for (int index = 0; index < 6; ++index) EXPECT_THROW(period(), std::runtime_error) << "no period passes";
    module_->registerDoubleProvider("test.throwing", agent::module::SelfMonitoring::DoubleProvider());
    EXPECT_THROW(period(), std::bad_function_call) << "an empty provider fails like a throwing one";
    module_->unregisterDoubleProvider("test.throwing");
    EXPECT_EQ((std::vector<Entry>{{"test.fed", 4, 4, 4, 1}}), testEntries(report()));

    // A full allocator: the period's samples join the next report.
    module_->getValue("test.kept").addSample(2);
    while (++periods_ % 6 != 0) EXPECT_EQ(nullptr, period());
    agent::communication::MessageAllocator full(64);
    EXPECT_ANY_THROW(module_->createSelfMonitoringSet(full));
    module_->getValue("test.kept").addSample(5);
    EXPECT_EQ((std::vector<Entry>{{"test.kept", 2, 5, 7, 2}}), testEntries(report()));
}

TEST_F(SelfMonitoringTest, afterShutdownThePeriodicFunctionProducesNothing) {
    startAgent();
    module_->getValue("test.late").addSample(1);
    module_->shutdown(*agent_, false);
    for (int index = 0; index < 12; ++index) EXPECT_EQ(nullptr, period());
}

TEST_F(SelfMonitoringTest, samplesThroughKeptReferencesDuringReportsAreNeverLost) {
    agent::setOrdwinModeFlag(true);
    startAgent();
    const int threads = 8;
    const int samplesPerThread = 20000;
    util::UnsignedSelfMonitoringValue& kept = module_->getValue("test.stress");
    std::atomic<int> running{threads};
    std::vector<std::thread> feeders;
    for (int index = 0; index < threads; ++index) {
        feeders.emplace_back([&] {
            for (int sample = 0; sample < samplesPerThread; ++sample) kept.addSample(1);
            running.fetch_sub(1);
        });
    }
    std::uint64_t reported = 0;
    auto collect = [&] {
        std::unique_ptr<shared::SelfMonitoringSet> set = period();
        ASSERT_NE(nullptr, set);
        for (const Entry& entry : testEntries(*set)) {
            EXPECT_EQ(static_cast<double>(entry.count), entry.sum);
            reported += entry.count;
        }
    };
    while (running.load() > 0) collect();
    for (std::thread& feeder : feeders) feeder.join();
    collect();
    EXPECT_EQ(static_cast<std::uint64_t>(threads) * samplesPerThread, reported);
}

TEST_F(SelfMonitoringTest, theCenterSendsTheSetWithTheCommunicationStatisticsToTheServer) {
    startAgent("50");
    module_->getSignedValue("test.sent").addSample(9);
    ASSERT_FALSE(agenttest::awaitRecord(server_, agenttest::ofType("SELF_MONITORING_SET")).empty());
    agent_->shutdown(false);
    const auto sets = agenttest::decodedRecords<shared::SelfMonitoringSet>(server_, "SELF_MONITORING_SET");
    ASSERT_FALSE(sets.empty());
    EXPECT_LT(sets[0].timeframestart(), sets[0].timeframeend());
    EXPECT_EQ((std::vector<Entry>{{"test.sent", 9, 9, 9, 1}}), testEntries(sets[0]));
    bool communication = false;
    for (const shared::SelfMonitoringEntry& entry : sets[0].entries()) {
        communication = communication || entry.key().value().rfind("agent.communication.", 0) == 0;
    }
    EXPECT_TRUE(communication) << sets[0].DebugString();
}

// The text form for the debug log.
TEST(SelfMonitoringValueTest, textFormShowsZerosWithoutSamples) {
    util::SignedSelfMonitoringValue value;
    EXPECT_EQ("{ min=0 max=0 sum=0 cnt=0 avg=0 last=0 }", value.toString());
    value.addSample(3);
    value.addSample(6);
    EXPECT_EQ("{ min=3 max=6 sum=9 cnt=2 avg=4 last=6 }", value.toString());
    value.reset();
    EXPECT_EQ("{ min=0 max=0 sum=0 cnt=0 avg=0 last=0 }", value.toString());
    EXPECT_EQ(util::SignedSelfMonitoringValue::startMin(), value.snapshot().min);
    util::DoubleSelfMonitoringValue floating;
    floating.addSample(0.5);
    EXPECT_EQ("{ min=0.5 max=0.5 sum=0.5 cnt=1 avg=0.5 last=0.5 }", floating.toString());
}

}  // namespace
