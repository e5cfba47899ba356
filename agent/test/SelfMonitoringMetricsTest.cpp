// The metrics module template and the self-monitoring metrics module: the
// template's sampling rules on a module of the test, the agent's module
// reporting its own CPU accounting to the test monitoring server (read by the
// official protobuf library), and its run-time switches.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "RecordingAgent.h"
#include "agent/metrics/Dimensions.h"
#include "agent/metrics/MetricsDispatcher.h"
#include "agent/metrics/MetricsModule.h"
#include "agent/module/metrics/SelfMonitoringModule.h"
#include "protocols/messages/timeseries.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/Eventually.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"
#include "util/consumption/ThreadScope.h"

namespace {

namespace ts = protocols::messages::timeseries;
using agent::metrics::IMetricsDispatcher;
using agent::metrics::MetricsDispatcherSettings;

class SelfMonitoredAgent : public agenttest::RecordingAgent {
public:
    using RecordingAgent::RecordingAgent;
    bool isStandalone() const override { return true; }
};

// A dispatcher that records what the template asks of it and keeps the
// measure function instead of registering a tick: the agent's event timer
// runs a task registered before its first pass at once, whatever the period,
// and would sample the module beside the test.
class RecordingDispatcher : public agent::metrics::MetricsDispatcher {
public:
    RecordingDispatcher() : MetricsDispatcher("RecordingDispatcher") {}
    void setDebugFlag(const util::FlagRegistry::BoolHandle& flag) override {
        calls.push_back(flag ? "setDebugFlag" : "setDebugFlag(empty)");
        MetricsDispatcher::setDebugFlag(flag);
    }
    void initFromAgent(const MetricsDispatcherSettings& settings, agent::Agent& agent) override {
        calls.push_back("initFromAgent");
        MetricsDispatcher::initFromAgent(settings, agent);
    }
    void startSampling(const agent::metrics::MeasureFnPtr& measure) override {
        calls.push_back("startSampling");
        sampling = measure;
    }
    std::vector<std::string> calls;
    agent::metrics::MeasureFnPtr sampling;
};

class TestModule : public agent::metrics::MetricsModule<agent::Agent> {
public:
    explicit TestModule(bool configured) : configured_(configured) {}
    IMetricsDispatcher* createMetricsDispatcher() override { return new RecordingDispatcher(); }
    const char* getDebugFlagName() const override { return "debugTestMetricsModuleNative"; }
    bool configure(MetricsDispatcherSettings&) override { return configured_; }
    void update(std::uint64_t now, std::uint64_t elapsed) override { updates.push_back({now, elapsed}); }
    RecordingDispatcher& dispatcher() { return static_cast<RecordingDispatcher&>(*getMetricsDispatcher()); }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> updates;

private:
    bool configured_;
};

class SelfMonitoringMetricsTest : public ::testing::Test {
protected:
    SelfMonitoringMetricsTest() : storage_("kestrova-selfmonitoring-metrics") { server_.start(); }
    ~SelfMonitoringMetricsTest() override {
        if (agent_) agent_->shutdown(false);
        agent_.reset();
        server_.stop();
    }

    void startAgent(const std::string& periodMs, bool sendConsumption) {
        agent_ = std::make_unique<SelfMonitoredAgent>(server_.url());
        agent_->options["agentname"] = "C";
        agent_->options["storage"] = storage_.path();
        agent_->options["loglevelcon"] = "none";
        agent_->options["periodictaskintervalms"] = periodMs;
        util::FlagRegistry& flags = agent_->getFlagRegistry();
        flags.setBoolFlag("selfMonitoringConsumptionSendToServer", sendConsumption, false, 0);
        flags.setIntFlag("selfMonitoringConsumptionLevel", 1, false);
        ASSERT_TRUE(agent_->initialize());
        ASSERT_TRUE(agent_->hasClusterTime());
    }

    // Lines of the agent's log file that contain the text.
    std::size_t logLinesWith(const std::string& text) {
        const std::string content = testsupport::readFile(agent_->getLog()->getCurrentFilePath());
        std::size_t count = 0;
        for (std::size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) ++count;
        return count;
    }

    struct Totals {
        double sum = 0;
        std::int64_t count = 0;
    };
    // What the server received of one consumption series, all messages together.
    Totals totalsOf(std::int64_t metricId, const std::string& label) {
        Totals totals;
        for (const ts::AgentTimeseriesMessage3& message :
             agenttest::decodedRecords<ts::AgentTimeseriesMessage3>(server_, "AGENT_TIMESERIES_V3")) {
            for (const ts::AgentMetricList3& list : message.metriclist()) {
                for (const ts::AgentMetricItem3& item : list.metricitems()) {
                    if (item.tsidentifier() != metricId) continue;
                    bool labelled = false;
                    for (const ts::Dimension& dimension : item.dimensions()) {
                        labelled =
                            labelled || (dimension.key().value() == "label" && dimension.value().value() == label);
                    }
                    if (!labelled) continue;
                    totals.sum += item.statcounter().sum();
                    totals.count += item.statcounter().count();
                    lastItem_ = item;
                }
            }
        }
        return totals;
    }

    testserver::TestServer server_;
    testsupport::ScratchDirectory storage_;
    std::unique_ptr<SelfMonitoredAgent> agent_;
    ts::AgentMetricItem3 lastItem_;
};

TEST_F(SelfMonitoringMetricsTest, theTemplateSkipsASamplingWhoseTimeDidNotMove) {
    startAgent("3600000", false);
    TestModule module(true);
    module.initialize(*agent_);
    EXPECT_EQ((std::vector<std::string>{"setDebugFlag", "initFromAgent", "startSampling"}), module.dispatcher().calls);
    RecordingDispatcher& dispatcher = module.dispatcher();
    ASSERT_FALSE(dispatcher.sampling.empty());
    for (std::uint64_t now : {5000, 5000, 7000}) dispatcher.sampling(dispatcher, now);
    ASSERT_EQ(2u, module.updates.size());
    EXPECT_EQ((std::pair<std::uint64_t, std::uint64_t>(7000, 2000)), module.updates[1]);
    EXPECT_EQ(1u, logLinesWith("Metrics dispatcher time didn't move forward since last update. Not sending "
                               "suspension time metric. (5000 vs. 5000)"));

    // configure refusing: the dispatcher exists with its flag, and nothing runs.
    TestModule refused(false);
    refused.initialize(*agent_);
    EXPECT_EQ((std::vector<std::string>{"setDebugFlag"}), refused.dispatcher().calls);
}

TEST(SelfMonitoringModuleTest, keepsItsOwnRhythmWhateverBehaviourWasChosen) {
    std::unique_ptr<agent::module::Module> module = agent::module::metrics::createSelfMonitoringModule(6, 1);
    auto* metrics = dynamic_cast<agent::metrics::MetricsModule<agent::Agent>*>(module.get());
    ASSERT_NE(nullptr, metrics);
    EXPECT_EQ("agent::module::metrics::(anonymous namespace)::SelfMonitoringModule", module->getName());
    EXPECT_STREQ("debugEnableSelfMonitoringMetricsLoggingNative", metrics->getDebugFlagName());
    for (agent::metrics::MetricsDispatcherBehavior behavior :
         {agent::metrics::SEND_TIME_SERIES, agent::metrics::SEND_MEASUREMENT_TO_SERVER,
          agent::metrics::SEND_MEASUREMENT_TO_OSAGENT}) {
        MetricsDispatcherSettings settings;
        settings.behavior = behavior;
        settings.samplesPerMessage = 1;
        settings.interval = 3;
        EXPECT_TRUE(metrics->configure(settings));
        EXPECT_EQ(behavior, settings.behavior);
        EXPECT_EQ(6, settings.samplesPerMessage);
        EXPECT_EQ(1, settings.interval);
        EXPECT_STREQ("agent::module::metrics::SelfMonitoringModule", settings.name);
    }
}

// CPU time of the calling thread in nanoseconds.
std::int64_t threadCpuNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// utime + stime of a thread of this process, in seconds.
double procThreadCpuSeconds(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(SelfMonitoringMetricsTest, aBusyThreadsCpuTimeAndLoopRoundsReachTheServer) {
    startAgent("50", true);
    boost::shared_ptr<util::consumption::Handler> handler = agent_->getConsumptionHandler();
    std::uint64_t busyId = 0;
    double loopEndCpu = 0;
    double busyCpu = 0;
    double procCpu = 0;
    std::thread busy([&] {
        // Spare registrations first, so that this thread's accounting id
        // starts with a hex letter (0xA0 to 0xFF): the agent's threads and the
        // idle one below may register meanwhile.
        util::FlagRegistry& flags = agent_->getFlagRegistry();
        flags.setIntFlag("selfMonitoringConsumptionLevel", 0, false);
        for (std::uint64_t next = 0; next < 0xA0;) {
            util::consumption::ThreadScope* spare = nullptr;
            util::consumption::ThreadScope::create(spare, handler, "spare");
            next = spare->getEntry() + 1;
            util::consumption::ThreadScope::finish(spare);
        }
        flags.setIntFlag("selfMonitoringConsumptionLevel", 1, false);
        util::consumption::ThreadScope* scope = nullptr;
        util::consumption::ThreadScope::create(scope, handler, "busy");
        busyId = scope->getEntry();
        for (int round = 0; round < 1000; ++round) {
            const std::int64_t until = threadCpuNanos() + 250000;
            while (threadCpuNanos() < until) {
            }
            util::consumption::ThreadScope::update(scope);
        }
        loopEndCpu = static_cast<double>(threadCpuNanos()) * 1e-9;
        procCpu = procThreadCpuSeconds(syscall(SYS_gettid));
        // Last before the finish, which samples the thread once more: reading
        // /proc takes milliseconds of CPU time under the sanitizers.
        busyCpu = static_cast<double>(threadCpuNanos()) * 1e-9;
        util::consumption::ThreadScope::finish(scope);
    });
    std::promise<void> release;
    std::promise<double> blocking;
    std::future<double> startCpu = blocking.get_future();
    std::thread idle([&handler, &blocking, released = release.get_future()] {
        util::consumption::ThreadScope* scope = nullptr;
        util::consumption::ThreadScope::create(scope, handler, "idle");
        blocking.set_value(static_cast<double>(threadCpuNanos()) * 1e-9);
        released.wait();  // blocked: no CPU, no loop round
        util::consumption::ThreadScope::finish(scope);
    });
    busy.join();
    EXPECT_NEAR(busyCpu, procCpu, 0.03) << "the thread's own clock and /proc agree";

    ASSERT_FALSE(agenttest::awaitRecord(server_, [&](const std::string&) {
                     return totalsOf(2024, "busy").sum >= 1000;
                 }).empty());
    EXPECT_EQ(1000, totalsOf(2024, "busy").sum);
    const Totals cpu = totalsOf(2020, "busy");
    // The first record with all 1000 rounds was sampled after the last round
    // and at the latest at the finish: a sampling during the /proc read above
    // holds less than busyCpu.
    EXPECT_GE(cpu.sum, loopEndCpu - 0.002);
    EXPECT_LE(cpu.sum, busyCpu + 0.002);
    // At least the rounds' 250 ms; what the loop's own calls add on top
    // (tens of milliseconds under the sanitizers) the lines above bound.
    EXPECT_GE(cpu.sum, 0.25 - 0.002);
    EXPECT_GT(totalsOf(2023, "busy").sum, 0.25) << "real time";
    EXPECT_EQ(0, totalsOf(2021, "busy").count);
    ASSERT_EQ(3, lastItem_.dimensions_size()) << lastItem_.DebugString();
    auto dimension = [this](const std::string& key) {
        for (const ts::Dimension& entry : lastItem_.dimensions()) {
            if (entry.key().value() == key) return entry.value();
        }
        return protocols::dispatching::String();
    };
    EXPECT_EQ(agent::metrics::toHex(static_cast<std::uint64_t>(getpid())), dimension("qj_pid").value());
    EXPECT_GE(busyId, 0xA0u);
    EXPECT_LE(busyId, 0xFFu) << "dozens of threads registered meanwhile";
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%" PRIX64, busyId);
    EXPECT_EQ(hex, dimension("tid").value());
    EXPECT_EQ(367, dimension("label").ccsid());
    EXPECT_EQ(agent_->getProcessGroupInstanceId(), lastItem_.monitoredentityid());

    // Idle: only what starting took (a walk may meet it before it blocks and
    // another after, on a busy machine), never a loop round.
    EXPECT_LE(totalsOf(2020, "idle").sum, startCpu.get() + 0.002);
    EXPECT_EQ(0, totalsOf(2024, "idle").count);
    release.set_value();
    idle.join();
}

TEST_F(SelfMonitoringMetricsTest, switchedOffItMeasuresNothingAndItsDebugFlagActsAtTheNextSampling) {
    const std::string switchedOff =
        "Consumption reporting to tenant is disabled. Consider enabling 'selfMonitoringConsumptionSendToServer' to "
        "true.";
    startAgent("50", false);
    // The consumption table, logged at every sampling, shows two samplings
    // passing without the debug flag: neither wrote the line.
    agent_->getFlagRegistry().setBoolFlag("debugEnableSelfMonitoringConsumptionLoggingNative", true, false, 0);
    ASSERT_TRUE(testsupport::eventually([&] { return logLinesWith("Self Monitoring CPU Metrics:") >= 2; }));
    EXPECT_EQ(0u, logLinesWith(switchedOff));
    agent_->getFlagRegistry().setBoolFlag("debugEnableSelfMonitoringMetricsLoggingNative", true, false, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (logLinesWith(switchedOff) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(logLinesWith(switchedOff), 0u);
    EXPECT_GT(logLinesWith("src/main/cpp/agent/module/metrics/SelfMonitoringModule.cpp("), 0u);
    agent_->shutdown(false);
    for (std::int64_t metricId : {2020, 2021, 2022, 2023, 2024}) {
        for (const char* label : {"Process", "requesthandler"}) EXPECT_EQ(0, totalsOf(metricId, label).count);
    }
}

}  // namespace
