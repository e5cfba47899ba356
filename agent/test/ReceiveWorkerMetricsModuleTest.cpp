// The companion's generic-metrics module: batches of several workers queue
// until a sampling tick books them into one series per key; a tick whose time
// did not move books nothing; its booking lines follow its debug flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RecordingAgent.h"
#include "agent/metrics/ManagedMetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/multiprocess/MalformedCommandException.h"
#include "agent/multiprocess/genericmetrics/Event.h"
#include "agent/multiprocess/genericmetrics/ReceiveWorkerMetricsToServerModule.h"
#include "testserver/TestServer.h"
#include "testsupport/RecordingWorkerSender.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

using agent::metrics::SummarySample;
using agent::metrics::TimeSeriesObjectKey;
using agent::multiprocess::genericmetrics::Event;
using agent::multiprocess::genericmetrics::IMetricsCollector;
using agent::multiprocess::genericmetrics::ReceiveWorkerMetricsToServerModule;

TimeSeriesObjectKey queueDepth() {
    agent::metrics::Dimensions dimensions;
    static_cast<void>(dimensions.add("queue", "orders", 1209));
    TimeSeriesObjectKey key(0, 7, dimensions);
    key.setName("queue.depth");
    return key;
}

// What one worker's command 5 carries: one sample per given (time, value).
std::vector<apr_byte_t> workerBody(const std::vector<std::pair<std::uint64_t, double>>& samples) {
    Event event;
    for (const auto& sample : samples) {
        event.addSample(IMetricsCollector::VALUE, queueDepth(), SummarySample::of(sample.first, sample.second));
    }
    testsupport::RecordingWorkerSender sender;
    EXPECT_TRUE(event.send(&sender));
    return sender.bodies.at(0);
}

class ReceiveWorkerMetricsModuleTest : public ::testing::Test {
protected:
    ReceiveWorkerMetricsModuleTest() : storage_("kestrova-generic-metrics") {
        server_.start();
        agent_ = std::make_unique<agenttest::RecordingAgent>(server_.url());
        agent_->options["storage"] = storage_.path();
        agent_->options["loglevel"] = "finest";
        agent_->options["loglevelcon"] = "none";
        // The test drives the sampling ticks itself.
        agent_->options["periodictaskintervalms"] = "3600000";
    }
    // The agent's periodic center stops before the module's dispatcher goes.
    ~ReceiveWorkerMetricsModuleTest() override {
        agent_->shutdown(false);
        module_.reset();
        agent_.reset();
        server_.stop();
    }

    void process(ReceiveWorkerMetricsToServerModule& module, const std::vector<apr_byte_t>& body) {
        module.process(body.data(), body.size());
    }
    boost::shared_ptr<agent::metrics::TimeSeriesObject> series(ReceiveWorkerMetricsToServerModule& module) {
        auto& dispatcher = dynamic_cast<agent::metrics::ManagedMetricsDispatcher&>(*module.getMetricsDispatcher());
        return dispatcher.addTimeSeriesByKey(queueDepth(), agent::metrics::SUM);
    }
    std::size_t logLinesWith(const std::string& text) {
        const std::string content = testsupport::readFile(agent_->getLog()->getCurrentFilePath());
        std::size_t count = 0;
        for (std::size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) ++count;
        return count;
    }

    testserver::TestServer server_;
    testsupport::ScratchDirectory storage_;
    std::unique_ptr<agenttest::RecordingAgent> agent_;
    std::unique_ptr<ReceiveWorkerMetricsToServerModule> module_{new ReceiveWorkerMetricsToServerModule(6, 1)};
};

TEST_F(ReceiveWorkerMetricsModuleTest, workersSamplesOfOneKeyAreBookedIntoOneSeriesAtTheNextTick) {
    ASSERT_TRUE(agent_->initialize());
    ReceiveWorkerMetricsToServerModule& module = *module_;
    EXPECT_EQ(module.getCommandId(), 5);
    // Before the module samples nothing would book a batch: none is kept.
    process(module, workerBody({{1000, 1}}));
    EXPECT_EQ(module.getQueuedBatchCount(), 0u);
    module.initialize(*agent_);
    // The test drives the ticks itself: the dispatcher's own timer would take batches meanwhile.
    module.getMetricsDispatcher()->stopSampling();
    EXPECT_EQ(module.getMetricsDispatcher()->getName(),
              "agent::multiprocess::genericmetrics::ReceiveWorkerMetricsToServerModule");

    process(module, workerBody({{1000, 4}}));
    process(module, workerBody({}));  // no samples: no batch
    process(module, workerBody({{2000, 6}, {3000, 8}}));
    EXPECT_EQ(module.getQueuedBatchCount(), 2u);
    std::vector<apr_byte_t> cut = workerBody({{4000, 1}});
    cut.pop_back();
    EXPECT_THROW(process(module, cut), agent::multiprocess::MalformedCommandException);
    EXPECT_EQ(module.getQueuedBatchCount(), 2u);

    const std::uint64_t start = module.getMetricsDispatcher()->getCurrentTimeMillis();
    module.onSampling(*module.getMetricsDispatcher(), start + 10000);
    EXPECT_EQ(module.getQueuedBatchCount(), 0u);
    // In arrival order: 4, 6, 8 at rising times, so all three are booked.
    EXPECT_EQ(series(module)->getAggregate().count, 3u);
    EXPECT_DOUBLE_EQ(series(module)->getAggregate().sum, 18);
    EXPECT_EQ(series(module)->getDefinition().aggregation, agent::metrics::AVERAGE);

    // A tick whose time did not move books nothing; the batch waits for the next.
    process(module, workerBody({{5000, 10}}));
    module.onSampling(*module.getMetricsDispatcher(), start + 10000);
    EXPECT_EQ(module.getQueuedBatchCount(), 1u);
    EXPECT_EQ(series(module)->getAggregate().count, 3u);
    // At least once: the agent's other dispatchers share the log and may meet an unmoved time too.
    EXPECT_GE(logLinesWith("Metrics dispatcher time didn't move forward since last update."), 1u);
    module.onSampling(*module.getMetricsDispatcher(), start + 20000);
    EXPECT_EQ(module.getQueuedBatchCount(), 0u);
    EXPECT_EQ(series(module)->getAggregate().count, 4u);
}

TEST_F(ReceiveWorkerMetricsModuleTest, bookingLinesFollowTheGenericMetricsDebugFlag) {
    ASSERT_TRUE(agent_->initialize());
    ReceiveWorkerMetricsToServerModule& module = *module_;
    module.initialize(*agent_);
    // The test drives the ticks itself: the dispatcher's own timer would take batches meanwhile.
    module.getMetricsDispatcher()->stopSampling();
    const std::uint64_t start = module.getMetricsDispatcher()->getCurrentTimeMillis();
    process(module, workerBody({{1000, 4}}));
    module.onSampling(*module.getMetricsDispatcher(), start + 10000);
    EXPECT_EQ(logLinesWith("adding sample [strategy=0"), 0u);
    EXPECT_EQ(logLinesWith("::measure(util::Log*, agent::metrics::IMetricsDispatcher&): processing"), 0u);

    agent_->getFlagRegistry().setBoolFlag("debugEnableGenericMetricsProviderLoggingNative", true, false, 0);
    process(module, workerBody({{2000, 6}}));
    module.onSampling(*module.getMetricsDispatcher(), start + 20000);
    EXPECT_EQ(logLinesWith("void agent::multiprocess::genericmetrics::ReceiveWorkerMetricsToServerModule::Impl::"
                           "measure(util::Log*, agent::metrics::IMetricsDispatcher&): processing 1 elements"),
              1u);
    EXPECT_EQ(logLinesWith("adding sample [strategy=0, sample=( 2000, 6, 6, 6 ), tok="), 1u);
}

}  // namespace
