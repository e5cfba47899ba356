// A metrics module inside a running agent, against the test monitoring server
// (and the host-agent stand-in): what the periodic message center sends of
// its dispatcher, as the official protobuf library reads it. The dispatcher's
// clock steps 10 s per tick, so each tick is one sampling of the real rhythm
// while the center runs every 50 ms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <google/protobuf/util/json_util.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "MetricsTestSupport.h"
#include "RecordingAgent.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/communication/Dispatcher.h"
#include "agent/metrics/MetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/WellKnownDimension.h"
#include "agent/module/Module.h"
#include "mqcomm/FrameFormat.h"
#include "protocols/dispatching.pb.h"
#include "protocols/messages/timeseries.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/HostAgentPeer.h"
#include "testsupport/ScratchDirectory.h"
#include "util/ConfigDirectory.h"

namespace {

namespace ts = protocols::messages::timeseries;
using agent::metrics::MetricsDispatcherSettings;
using agent::metrics::SummarySample;
using agent::metrics::TimeSeriesDefinition;
using agent::metrics::TimeSeriesObject;
using agent::metrics::TimeSeriesObjectKey;
using agenttest::awaitRecord;
using agenttest::countOf;
using agenttest::decodedRecords;
using agenttest::field;

// Ten seconds more at every reading.
class SteppingClock : public agenttest::ManualTimeProvider {
public:
    // fetch_add hands back the value before the addition, so the first reading is the starting
    // value and each later one is 10,000,000 microseconds, or 10 s, further on. An extra reading
    // anywhere moves the time just as a real sampling does.
    uint64_t getTicks() override { return ticks.fetch_add(10000000); }
};

// Two series: one reported at every composition, one at every third.
class TestMetricsModule : public agent::module::Module {
public:
    // adjust: changes to the agent's default settings; ownClock: the
    // stepping clock instead of the agent's.
    explicit TestMetricsModule(std::function<void(MetricsDispatcherSettings&)> adjust = {}, bool ownClock = true)
        : adjust_(std::move(adjust)), ownClock_(ownClock) {}

    // The order matters: the settings are final before the dispatcher is initialised, the
    // dispatcher is initialised before it is asked for series, and both series exist before
    // sampling starts.
    void initialize(agent::Agent& agent) override {
        MetricsDispatcherSettings settings;
        agent::metrics::makeMetricsDispatcherSettings(settings, agent, "TestMetricsModule");
        // Runs after the defaults are filled in, so a test's changes win, and before the settings
        // are used by the dispatcher or by the naming of the keys below.
        if (adjust_) adjust_(settings);
        if (ownClock_) {
            // Passes the dispatcher the agent's own log, cluster clock, message center and
            // identifiers, with the stepping clock as the one substitute. It receives the address
            // of a member, so this module has to outlive the dispatcher's use of it.
            dispatcher_.init(settings, agent.getLog(), &clock_, agent.getClusterTimeProvider(),
                             &agent.getPeriodicMessageCenter(), agent.getOsiId(), agent.getProcessGroupInstanceId());
        } else {
            dispatcher_.initFromAgent(settings, agent);
        }
        agent::metrics::Dimensions dimensions;
        // The process id goes on the every-composition series alone. The tests then see one item
        // with a dimension and one without.
        EXPECT_TRUE(dimensions.addWellKnown(agent::metrics::PID, static_cast<std::uint64_t>(getpid())));
        TimeSeriesObjectKey everyKey(2005, 0x77, dimensions);
        TimeSeriesObjectKey thirdKey(2006, 0x77);
        // Outside the agent's own message form the series carry names, which the plugin test reads
        // back as the text identifier.
        if (!settings.agentMessages) {
            everyKey.setName("custom.every");
            thirdKey.setName("custom.third");
        }
        // The second argument is the number of compositions between two reports: 1 puts the series
        // in each message, 3 in every third one.
        every_ = dispatcher_.addTimeSeries(TimeSeriesDefinition(everyKey, 1, agent::metrics::SUM));
        third_ = dispatcher_.addTimeSeries(TimeSeriesDefinition(thirdKey, 3, agent::metrics::SUM));
        // The callback dereferences both series pointers, so they must be set before this call.
        // The values differ, 2 and 1, so that sums show which series they came from: six ticks
        // give 12 for the first, and three ticks give 3 for the second.
        dispatcher_.startSampling([this](const agent::metrics::IMetricsDispatcher&, std::uint64_t now) {
            every_->addSample(SummarySample::of(now, 2));
            third_->addSample(SummarySample::of(now, 1));
        });
    }

private:
    std::function<void(MetricsDispatcherSettings&)> adjust_;
    bool ownClock_;
    // Declared before the dispatcher that holds its address. Members are destroyed in reverse
    // order, so the clock is still there while the dispatcher goes away.
    SteppingClock clock_;
    agent::metrics::MetricsDispatcher dispatcher_{"agenttest::TestMetricsModule"};
    boost::shared_ptr<TimeSeriesObject> every_;
    boost::shared_ptr<TimeSeriesObject> third_;
};

// The tests that wait for time series messages run on this agent, those that wait for measurements
// on the plain RecordingAgent.
class MetricsAgent : public agenttest::RecordingAgent {
public:
    using RecordingAgent::RecordingAgent;
    bool isStandalone() const override { return true; }
};

class MetricsServerTest : public ::testing::Test {
protected:
    MetricsServerTest() : storage_("kestrova-metrics-server") { server_.start(); }
    // Stops the server while its storage directory still exists, as the members are destroyed
    // after this body. A test's agent is a local variable and is gone by then.
    ~MetricsServerTest() override { server_.stop(); }

    // The agent is given a bare pointer to the module, so a test declares the module first and the
    // agent after it; the agent is then destroyed first. The checks are EXPECT because ASSERT
    // needs a function that returns void.
    template <class AgentType>
    std::unique_ptr<AgentType> makeAgent(agent::module::Module& module) {
        auto agent = std::make_unique<AgentType>(server_.url());
        agent->options["agentname"] = "M";
        agent->options["storage"] = storage_.path();
        agent->options["loglevel"] = "info";
        agent->options["loglevelcon"] = "none";
        // At 50 ms a run, the 18 ticks behind three time series messages take about 0.9 s of real
        // time instead of three minutes.
        agent->options["periodictaskintervalms"] = "50";
        agent->addModule(&module);
        EXPECT_TRUE(agent->initialize());
        EXPECT_TRUE(agent->hasClusterTime());
        return agent;
    }

    // Waits for `count` records of the type.
    bool await(const std::string& contentType, std::size_t count) {
        // The predicate ignores the record it is given and counts all records of the type so far.
        // An empty result from awaitRecord counts as failure.
        return !awaitRecord(server_, [&](const std::string&) {
                    return countOf(server_, contentType) >= count;
                }).empty();
    }

    testserver::TestServer server_;
    testsupport::ScratchDirectory storage_;
};

TEST_F(MetricsServerTest, timeSeriesGoOutEverySixTicksAndAThirdIntervalSeriesEveryThirdMessage) {
    TestMetricsModule module;
    auto agent = makeAgent<MetricsAgent>(module);
    ASSERT_TRUE(await("AGENT_TIMESERIES_V3", 3));
    // Read after the third message has arrived, so it is an upper limit for the times in the first
    // three messages.
    const std::int64_t clusterNow = agent->getClusterTimeProvider()->getTimeMillis();
    agent->shutdown(false);
    const std::vector<ts::AgentTimeseriesMessage3> messages =
        decodedRecords<ts::AgentTimeseriesMessage3>(server_, "AGENT_TIMESERIES_V3");
    ASSERT_GE(messages.size(), 3u);
    // More than three messages may have been sent by the time of the shutdown; the first three
    // already cover one full cycle of the slower series.
    for (std::size_t index = 0; index < 3; ++index) {
        const ts::AgentTimeseriesMessage3& message = messages[index];
        EXPECT_EQ(message.osientityid(), agent->getOsiId());
        ASSERT_EQ(message.metriclist_size(), 1);
        const ts::AgentMetricList3& list = message.metriclist(0);
        // The middle of the period: 20 s before the sixth tick.
        EXPECT_LT(list.timestamp(), static_cast<std::uint64_t>(clusterNow - 20000));
        EXPECT_GT(list.timestamp(), static_cast<std::uint64_t>(clusterNow - 120000));
        // Messages 0 and 1 hold the every-composition series alone; message 2 is the third
        // composition and holds both.
        ASSERT_EQ(list.metricitems_size(), index == 2 ? 2 : 1) << index;
        for (const ts::AgentMetricItem3& item : list.metricitems()) {
            EXPECT_EQ(item.monitoredentityid(), 0x77u);
            if (item.tsidentifier() == 2005) {
                // Six ticks with one sample of 2 each: count 6, sum 12.
                EXPECT_EQ(item.statcounter().count(), 6);
                EXPECT_EQ(item.statcounter().sum(), 12);
                ASSERT_EQ(item.dimensions_size(), 1);
                EXPECT_EQ(item.dimensions(0).key().ccsid(), 367);
                EXPECT_EQ(item.dimensions(0).key().value(), "qj_pid");
                EXPECT_EQ(item.dimensions(0).value().ccsid(), 367);
                EXPECT_EQ(item.dimensions(0).value().value(),
                          agent::metrics::toHex(static_cast<std::uint64_t>(getpid())));
            } else {
                EXPECT_EQ(item.tsidentifier(), 2006);
                EXPECT_EQ(item.statcounter().count(), 18);  // three compositions' samples at once
                EXPECT_EQ(item.dimensions_size(), 0);
            }
        }
    }
}

TEST_F(MetricsServerTest, pluginFormsCarryTheNameInTheDispatchersCodePage) {
    // Turning agentMessages off changes both the content type awaited below and the identifier,
    // which becomes a text with a code page instead of a number.
    TestMetricsModule module([](MetricsDispatcherSettings& settings) {
        settings.agentMessages = false;
        settings.codePage = 1208;
    });
    auto agent = makeAgent<MetricsAgent>(module);
    ASSERT_TRUE(await("PLUGIN_TIMESERIES", 1));
    agent->shutdown(false);
    const auto messages = decodedRecords<ts::PluginTimeseriesMessage>(server_, "PLUGIN_TIMESERIES");
    ASSERT_FALSE(messages.empty());
    // Item 0 of the first message must be custom.every, because custom.third does not join before
    // the third composition.
    const ts::PluginMetricItem& item = messages[0].metriclist(0).metricitems(0);
    EXPECT_EQ(item.tsidentifier().ccsid(), 1208);
    EXPECT_EQ(item.tsidentifier().value(), "custom.every");
    EXPECT_EQ(item.statcounter().count(), 6);
}

TEST_F(MetricsServerTest, theClassicProductModeSendsMeasurementsAtEveryTick) {
    // The flag is set outside the fixture's objects, so it is switched on before the module and
    // the agent are built, and the inner block ends both before it is switched off again.
    agent::setOrdwinModeFlag(true);
    {
        TestMetricsModule module;
        auto agent = makeAgent<agenttest::RecordingAgent>(module);
        EXPECT_TRUE(await("AGENT_MEASUREMENTS_V3", 3));
        agent->shutdown(false);
        const auto lists = decodedRecords<ts::AgentMeasurementV3List>(server_, "AGENT_MEASUREMENTS_V3");
        ASSERT_GE(lists.size(), 3u);
        for (std::size_t index = 0; index < lists.size(); ++index) {
            const ts::AgentMeasurementV3List& list = lists[index];
            EXPECT_GT(list.timestamp(), 0u);
            // Here a tick is a composition, so the slower series appears at indexes 2, 5, 8 and so
            // on. All lists received are checked, not just the first three.
            ASSERT_EQ(list.measurements_size(), index % 3 == 2 ? 2 : 1) << index;
            for (const ts::AgentMeasurementV3& measurement : list.measurements()) {
                // One sample of 2 per tick; the third-interval series sums three ticks' samples of 1.
                EXPECT_EQ(measurement.value(), measurement.tsidentifier() == 2005 ? 2 : 3);
                EXPECT_EQ(measurement.aggregation(), ts::AGGREGATION_TYPE_SUM);
            }
        }
    }
    agent::setOrdwinModeFlag(false);
}

// In a child process with a configuration directory of its own (see
// testsupport::inHostAgentChild).
TEST_F(MetricsServerTest, measurementsForTheHostAgentReachItsSocket) {
    testsupport::ChildResult child;
    // In the parent this runs the named test in a child, returns false and leaves the result to be
    // checked. In the child it returns true and the test goes on below. The name must match this
    // test's own.
    if (!testsupport::inHostAgentChild("MetricsServerTest.measurementsForTheHostAgentReachItsSocket", child)) {
        EXPECT_EQ(0, child.exitCode) << child.output;
        // A gtest run whose filter matches nothing can also exit with 0, so the summary line is
        // needed to show that the test really ran.
        EXPECT_NE(std::string::npos, child.output.find("[  PASSED  ] 1 test")) << child.output;
        return;
    }
    const std::string config = util::getAgentConfigDirectory();
    // The directory is made before the peer starts, since the peer's discovery path lies inside
    // it.
    ASSERT_EQ(0, testsupport::runShell("mkdir -p -m 0755 '" + config + "'").exitCode);
    testsupport::HostAgentPeer peer(KESTROVA_PYTHON3, testsupport::hostAgentPeerScript(), mqcomm::frameCheckAddend,
                                    config + "/discovery_entry_point");
    TestMetricsModule module({}, false);  // on the agent's own clock
    auto agent = makeAgent<agenttest::RecordingAgent>(module);
    ASSERT_TRUE(agent->isOsAgentCommunicationEnabled());
    ASSERT_TRUE(agent->getDispatcher()->connectOsAgentChannel());
    // Each measurement goes after an identification of the agent.
    ASSERT_TRUE(peer.waitForFrames(5));
    agent->shutdown(false);
    int measurements = 0;
    for (const testsupport::HostAgentPeer::Frame& frame : peer.frames()) {
        // Frames of other kinds are passed over before parsing, as their payload need not be a
        // dispatching message.
        if (frame.kind != "regular") continue;
        const std::string bytes = testsupport::HostAgentPeer::bytes(frame.payloadHex);
        protocols::dispatching::Message header;
        ASSERT_TRUE(header.ParseFromString(bytes));
        if (header.contenttype() != protocols::dispatching::AGENT_MEASUREMENTS_V3) continue;
        ts::AgentMeasurementV3List list;
        // Two layers are unpacked: the outer message names the content type, and its content field
        // holds the serialised list.
        ASSERT_TRUE(list.ParseFromString(header.messagecontent()));
        ASSERT_GE(list.measurements_size(), 1);
        // The every-composition series is in each list and was added first, so it is expected in
        // front.
        EXPECT_EQ(list.measurements(0).tsidentifier(), 2005);
        ++measurements;
    }
    EXPECT_GE(measurements, 1);
    // Measurements sent to the host agent replace those to the server; none may arrive there as
    // well.
    EXPECT_EQ(countOf(server_, "AGENT_MEASUREMENTS_V3"), 0u);
}

}  // namespace
