// What a cluster worker's polling tasks make of its metrics: one
// process-metrics command per second, a generic-metrics command per
// collection that found samples (on a cadence that restarts after a missed
// collection), and the single-process module booking the provider's samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "PathAgentTestSupport.h"
#include "agent/metrics/ManagedMetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "agent/multiprocess/WorkerPeriodicallyTask.h"
#include "agent/multiprocess/genericmetrics/Event.h"
#include "agent/multiprocess/genericmetrics/SingleProcessModule.h"
#include "agent/multiprocess/genericmetrics/WorkerPeriodicTask.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingWorkerSender.h"
#include "util/AgentLog.h"

namespace {

using agent::metrics::SummarySample;
using agent::metrics::TimeSeriesObjectKey;
using agent::multiprocess::WorkerEventQueue;
using agent::multiprocess::genericmetrics::IMetricsCollector;
using agent::multiprocess::genericmetrics::IPeriodicMetricsProvider;
using agent::multiprocess::genericmetrics::SampleEntry;
using agent::multiprocess::genericmetrics::WorkerPeriodicTask;

TimeSeriesObjectKey requests() {
    TimeSeriesObjectKey key(0, 1);
    key.setName("requests");
    return key;
}

// Adds one sample (its value the poll's second) when asked to.
class ScriptedProvider : public IPeriodicMetricsProvider {
public:
    void collectMetrics(std::uint64_t nowMicros, IMetricsCollector& collector) override {
        collections.push_back(nowMicros);
        if (addSamples) {
            collector.addSample(IMetricsCollector::VALUE, requests(),
                                SummarySample::of(nowMicros / 1000, static_cast<double>(nowMicros / 1000000)));
        }
    }
    bool addSamples = false;
    std::vector<std::uint64_t> collections;
};

class NoCommand : public agent::multiprocess::WorkerEventBase {
public:
    bool send(agent::multiprocess::IWorkerEventSender*) override { return true; }
};

constexpr std::uint64_t SECOND = 1000000;

TEST(WorkerGenericMetricsTaskTest, collectsEveryTenSecondsAndSendsOnlyWhatWasAdded) {
    WorkerEventQueue queue;
    testsupport::RecordingWorkerSender sender;
    queue.setSender(&sender);
    ScriptedProvider provider;
    WorkerPeriodicTask task(10 * SECOND);
    task.poll(100 * SECOND);  // no targets yet
    EXPECT_TRUE(provider.collections.empty());
    task.setTargets(&queue, &provider);

    // An empty collection sends nothing and keeps its command.
    const auto* kept = &task.getEvent();
    task.poll(100 * SECOND);
    task.poll(109 * SECOND);
    EXPECT_EQ(queue.incomingSize(), 0u);
    EXPECT_EQ(&task.getEvent(), kept);

    provider.addSamples = true;
    // On the cadence, then 25 s late: the next is due 10 s after the late poll.
    for (std::uint64_t second : {110, 119, 120, 145, 150, 154, 155}) task.poll(second * SECOND);
    EXPECT_EQ(provider.collections,
              (std::vector<std::uint64_t>{100 * SECOND, 110 * SECOND, 120 * SECOND, 145 * SECOND, 155 * SECOND}));
    EXPECT_TRUE(task.getEvent().isEmpty());
    queue.flush();
    ASSERT_EQ(sender.bodies.size(), 4u);
    EXPECT_EQ(sender.commandIds, std::vector<std::int32_t>(4, agent::multiprocess::commandid::GENERIC_METRICS));
    std::vector<SampleEntry> entries;
    deserializeSamples(sender.bodies[3].data(), sender.bodies[3].size(), entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key, requests());
    EXPECT_EQ(entries[0].sample.toString(), SummarySample::of(155000, 155).toString());

    // A full queue: the collected samples go with their command, the next collection starts empty.
    for (std::size_t count = 0; count < WorkerEventQueue::CAPACITY; ++count) {
        std::unique_ptr<agent::multiprocess::WorkerEventBase> filler(new NoCommand());
        ASSERT_TRUE(queue.enqueue(filler));
    }
    task.poll(165 * SECOND);
    EXPECT_EQ(queue.incomingSize(), WorkerEventQueue::CAPACITY);
    EXPECT_TRUE(task.getEvent().isEmpty());
}

TEST(WorkerProcessMetricsTaskTest, oneCommandPerSecondWhenTheSettingsAskForIt) {
    for (const bool enabled : {true, false}) {
        agent::AgentSettings settings = pathagenttest::TestPathAgent::defaultSettings();
        settings.workerProcessMetrics = enabled;
        pathagenttest::TestPathAgent pathAgent("http://127.0.0.1:1", settings);
        WorkerEventQueue queue;
        testsupport::RecordingWorkerSender sender;
        queue.setSender(&sender);
        agent::multiprocess::WorkerPeriodicallyTask task;
        task.setTargets(&pathAgent, &queue, nullptr);
        // Each poll flushes what it queued.
        for (std::int64_t micros : {5000000, 5500000, 6000000, 6000001, 6900000, 7000002}) task.poll(micros);
        if (!enabled) {
            EXPECT_TRUE(sender.bodies.empty());
            continue;
        }
        ASSERT_EQ(sender.bodies.size(), 3u);
        std::uint64_t previous = 0;
        for (const std::vector<apr_byte_t>& body : sender.bodies) {
            ASSERT_EQ(body.size(), 28u);
            std::int32_t pid = 0;
            std::uint64_t user = 0;
            std::uint64_t system = 0;
            std::memcpy(&pid, &body[0], sizeof(pid));
            std::memcpy(&user, &body[4], sizeof(user));
            std::memcpy(&system, &body[12], sizeof(system));
            EXPECT_EQ(pid, ::getpid());
            // Cumulative since the process started.
            EXPECT_GT(user + system, 0u);
            EXPECT_GE(user + system, previous);
            previous = user + system;
        }
    }
}

// A path agent whose provider adds one sample per sampling.
class ProvidingPathAgent : public pathagenttest::TestPathAgent {
public:
    using TestPathAgent::TestPathAgent;
    void collectMetrics(std::uint64_t nowMicros, IMetricsCollector& collector) override {
        if (provide) collector.addSample(IMetricsCollector::DELTA, requests(), SummarySample::of(nowMicros / 1000, 7));
    }
    bool provide = false;
};

TEST(SingleProcessModuleTest, booksWhatTheProviderAddsAtEachSampling) {
    testserver::TestServer server;
    server.start();
    ProvidingPathAgent pathAgent(server.url());
    pathAgent.options["loglevel"] = "finest";
    pathAgent.options["periodictaskintervalms"] = "3600000";
    ASSERT_TRUE(pathAgent.initialize());
    auto module = std::make_unique<agent::multiprocess::genericmetrics::SingleProcessModule>(6, 1);
    module->initialize(pathAgent);
    auto& dispatcher = dynamic_cast<agent::metrics::ManagedMetricsDispatcher&>(*module->getMetricsDispatcher());
    EXPECT_EQ(dispatcher.getName(), "agent::multiprocess::genericmetrics::SingleProcessModule");
    EXPECT_EQ(dispatcher.getSettings().samplesPerMessage, 6);
    // The samplings below are driven by hand: the dispatcher's own ticks,
    // which a loaded machine may deliver at any moment, would book more.
    dispatcher.stopSampling();
    const std::uint64_t start = dispatcher.getCurrentTimeMillis();

    // The path agent's own provider adds nothing: no series.
    module->onSampling(dispatcher, start + 1000);
    EXPECT_EQ(dispatcher.getManagedSeriesCount(), 0u);

    pathAgent.provide = true;
    module->onSampling(dispatcher, start + 2000);
    module->onSampling(dispatcher, start + 3000);
    ASSERT_EQ(dispatcher.getManagedSeriesCount(), 1u);
    // A delta: the second sampling books the difference to the first.
    const auto series = dispatcher.addTimeSeriesByKey(requests(), agent::metrics::AVERAGE);
    EXPECT_EQ(series->getAggregate().count, 1u);
    EXPECT_DOUBLE_EQ(series->getAggregate().sum, 0);
    // Its lines need no debug flag, only a log that admits them.
    EXPECT_EQ(pathAgent.logText().find("adding sample [strategy=1, sample=( " + std::to_string(start + 3000)) !=
                  std::string::npos,
              true);
    pathAgent.shutdown(false);
    module.reset();
    server.stop();
}

TEST(WorkerProcessMetricsClusterTest, theCompanionGetsEachWorkersCpuTimeAsProcShowsIt) {
    const testsupport::ChildResult result = testsupport::runChild({testsupport::helperPath("WorkerMetricsHelper")}, {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::regex line(
        "worker=(\\d) reportedNs=(\\d+) procNs=(\\d+) tickNs=(\\d+) burnNs=\\d+ reports=(\\d+) "
        "minGapMs=(-?\\d+)");
    int workers = 0;
    for (std::sregex_iterator match(result.output.begin(), result.output.end(), line), end; match != end; ++match) {
        ++workers;
        const double reported = std::stod((*match)[2]);
        const double proc = std::stod((*match)[3]);
        const double tick = std::stod((*match)[4]);
        // Cumulative since the worker started, as /proc counts it: /proc cuts
        // utime and stime each to whole clock ticks, so it may read up to a
        // tick short per field; the idle worker's few cycles since its report
        // stay well within a tick.
        EXPECT_GT(reported, 0) << result.output;
        EXPECT_LT(reported - proc, 2 * tick) << result.output;
        EXPECT_LT(proc - reported, tick) << result.output;
        // About one report per second of the worker's life, never two within one second.
        EXPECT_GE(std::stoi((*match)[5]), 2) << result.output;
        EXPECT_GE(std::stoi((*match)[6]), 900) << result.output;
    }
    EXPECT_EQ(workers, 2) << result.output;
}

}  // namespace
