/*
 * Sends collector and time sync requests through the sensor and checks the reply text, the records
 * handed to the proxy and the debug log. CollectorRun covers one request, while the agent context
 * comes from the test, so its clocks and counters can outlive a run; the crash report limit
 * depends on that. Settings, body and clocks have to be in place before answer(), which configures
 * the sensor and handles the request in one go.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BeaconRun.h"
#include "FixedClusterClock.h"
#include "RecordingConditionalLog.h"
#include "RecordingReportProxy.h"
#include "SignalDecoder.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "technology/ws/UrlEncoding.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"
#include "uem/MobileRUMCollectorSpecialRequest.h"
#include "uem/UemSensor.h"
#include "util/AprPool.h"
#include "util/TimeProvider.h"

namespace {

using technology::ws::config::MobileApplicationConfiguration;
using technologytest::TestRequestContext;
using technologytest::text;

// The agent's wall clock standing at the start of a minute the test sets.
class MinuteClock : public util::TimeProvider {
public:
    explicit MinuteClock(apr_pool_t* pool) : TimeProvider(nullptr, pool) {}
    // Gives the last nanosecond of the chosen minute: minute 1 yields 60000000000 + 59999999999 =
    // 119999999999, which still divides down to 1. Time does not move by itself, so a test crosses
    // a minute by raising the field.
    uint64_t getTimeNanos() override { return minute * 60000000000ULL + 59999999999ULL; }
    uint64_t minute = 29000000;
};

class CollectorAgentContext : public technologytest::TestAgentContext {
public:
    // With the flag off there is no clock at all, rather than one that reports an unknown time.
    util::IClockProvider* getClusterTimeProvider() override { return withClusterClock ? &clock : nullptr; }
    util::TimeProvider* getTimeProvider() override { return &minuteClock; }

    technologytest::FixedClusterClock clock;
    bool withClusterClock = true;
    // Declared before minuteClock, which is built from it: members are initialised in this order
    // and destroyed in reverse.
    util::AprPool pool;
    MinuteClock minuteClock{pool.get()};
};

// One collector request answered by the sensor, as the Node adapter drives it.
struct CollectorRun : technologytest::MobileSensorRun {
    CollectorRun(const std::string& method, const std::string& query)
        : MobileSensorRun(method, "http://shop.example/corvaLineMonitor?" + query) {
        // The interval 60 and mode 2 come back as the third and sixth argument of the call text;
        // the default application gives 120 and 1 there.
        MobileApplicationConfiguration shop;
        shop.name.get() = "Shop App";
        shop.sendIntervall.get() = 60;
        shop.errorReportCapturingMode.get() = 2;
        addMobileApplication(shop);
    }
    // The context is passed in so that several runs can share one. A null special request is
    // compared as "none", so the name check reports it readably.
    std::string answer(technology::ws::AgentContext& agentContext, const char* expectedName = "MobileRUM") {
        sensor.configure(&config, &health, &agentContext, &request, &proxy, &chain, 0, 0, true, false);
        EXPECT_STREQ(sensor.getSpecialRequest() != nullptr ? sensor.getSpecialRequest()->getName() : "none",
                     expectedName);
        EXPECT_TRUE(sensor.handleSpecialWebRequest());
        EXPECT_EQ(request.responseStatus, 200);
        return request.responseBody;
    }
};

// A collector query carrying the application name as the mobile agent
// encodes it.
std::string infoQuery(const char* prefix, const std::string& name) {
    // The prefix stays unencoded and decides the kind of request. The name must not hold | or },
    // since either would end it early when the decoded object is searched.
    return prefix + technology::ws::urlEncode("&{o:c|b:" + name + "|v:1}");
}

// The search starts at {o:c, takes the first b: field and ends the name at |, } or the end of the
// text, so an unclosed object still yields "Tail". White space around the name is trimmed, and a
// name of nothing else counts as empty.
TEST(MobileRUMCollectorSpecialRequestTest, NameIsFoundOnlyInsideTheCollectorObject) {
    struct Case {
        const char* query;
        const char* name;
    } cases[] = {
        {"info&{o:c|b: My App |v:1}", "My App"},
        {"info&{o:c|v:1|b:Shop}", "Shop"},
        {"info&{o:c|b:\t My App\r\n}", "My App"},
        {"info&{o:c|b:Tail", "Tail"},
        {"info&{o:c|b:A|b:B}", "A"},
        {"info&{o:c|v:1}", ""},
        {"info&|b:Outside{o:c|v:1}", ""},
        {"info&{o:c|v:1}|b:After", ""},
        {"info&{o:c|b: \t}", ""},
        {"info&b:Shop", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(uem::findMobileApplicationName(c.query), c.name) << c.query;
}

// The second argument turns 0 when a request is refused: info or crash without a name, capturing
// off, or a percentage of 0. Status keeps 1 even without a name and puts the signal name where the
// others have "0", falling back to "0" when that name is empty.
TEST(MobileRUMCollectorSpecialRequestTest, CollectorsAnswerWithTheCallText) {
    struct Case {
        const char* name;
        std::string method;
        std::string query;
        std::function<void(CollectorRun&)> setUp;
        std::string answer;
        bool sent;
    };
    const auto nothing = [](CollectorRun&) {};
    const std::vector<Case> cases = {
        {"info", "GET", infoQuery("info", " My App "), nothing, "corvaLine.c4(1,1,120,1,1,1,\"0\",2)", true},
        {"configured application", "GET", infoQuery("info", "Shop App"), nothing, "corvaLine.c4(1,1,60,1,1,2,\"0\",2)",
         true},
        {"info without a name", "GET", "info" + technology::ws::urlEncode("&{o:c|v:1}"), nothing,
         "corvaLine.c4(1,0,120,1,1,1,\"0\",2)", false},
        {"crash without a name", "POST", "crash" + technology::ws::urlEncode("&{o:c|v:1}"), nothing,
         "corvaLine.c4(1,0,120,1,1,1,\"0\",2)", false},
        {"status without a name", "GET", "status" + technology::ws::urlEncode("&{o:c|v:1}"), nothing,
         "corvaLine.c4(1,1,120,1,1,1,\"corvaLineMonitor\",2)", false},
        {"status without a signal name", "GET", infoQuery("status", "Shop App"),
         [](CollectorRun& run) { run.config.uemSensorConfig.monitorSignalName.get().clear(); },
         "corvaLine.c4(1,1,60,1,1,2,\"0\",2)", false},
        {"user side not captured", "GET", infoQuery("info", "My App"),
         [](CollectorRun& run) { run.config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = false; },
         "corvaLine.c4(1,0,120,1,1,1,\"0\",2)", false},
        {"visit percentage", "GET", infoQuery("info", "My App"),
         [](CollectorRun& run) {
             run.config.uemSensorConfig.defaultUemApplication.injectionPercentage.get().setPercentage(0);
         },
         "corvaLine.c4(1,0,120,1,1,1,\"0\",2)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectorAgentContext agentContext;
        CollectorRun run(c.method, c.query);
        c.setUp(run);
        EXPECT_EQ(run.answer(agentContext), c.answer);
        EXPECT_EQ(run.proxy.sent.size(), c.sent ? 1u : 0u);
        // The type is image/gif for refused requests too, although the body is the call text.
        EXPECT_EQ(TestRequestContext::valueOf(run.request.responseHeaders, "Content-Type"), "image/gif");
    }
}

// The record holds the query decoded, with the blanks around the name kept, while applicationName
// is trimmed.
TEST(MobileRUMCollectorSpecialRequestTest, ForwardedInfoCarriesTheDecodedQuery) {
    const technologytest::SignalDecoder decoder("mobilesignal.proto", "QvangMobileSignalMessage");
    CollectorAgentContext agentContext;
    CollectorRun run("GET", infoQuery("info", " My App "));
    run.request.clientIp = "192.0.2.7";
    static_cast<void>(run.answer(agentContext));
    ASSERT_EQ(run.proxy.sent.size(), 1u);
    EXPECT_EQ(run.proxy.sent[0].serverId, 0);
    EXPECT_EQ(run.proxy.sent[0].contentType, 122);
    EXPECT_EQ(decoder.decode(run.proxy.sent[0].bytes), "requestUrl " + text("http://shop.example/corvaLineMonitor") +
                                                           " query " + text("info&{o:c|b: My App |v:1}") +
                                                           " applicationName " + text("My App") + " remoteIp " +
                                                           text("192.0.2.7") + " startTimeStamp: 1700000000000");
    EXPECT_NE(run.debugText().find("app detection: got request from mobile application: My App"), std::string::npos)
        << run.debugText();
}

// The posted body is forwarded as the query, in place of the one in the URL. With the limit at 10,
// the 7 bytes of "a=1&b=2" pass, while a body of 11 is dropped; the record is sent and the reply
// is the same either way.
TEST(MobileRUMCollectorSpecialRequestTest, MobileInfoPostsSendTheirBodyAsTheQuery) {
    const technologytest::SignalDecoder decoder("mobilesignal.proto", "QvangMobileSignalMessage");
    for (const std::string& body : {std::string("a=1&b=2"), std::string(11, 'x')}) {
        CollectorAgentContext agentContext;
        CollectorRun run("POST", "type=mobileinfo&appName=Shop+App");
        // Set on the configured application because appName selects Shop App, not the default one.
        run.config.uemSensorConfig.mobileApplications.get()[0]->mobileBeaconMaxSize.get() = 10;
        run.request.requestBody = body;
        EXPECT_EQ(run.answer(agentContext), "corvaLine.c4(1,1,60,1,1,2,\"0\",2)");
        ASSERT_EQ(run.proxy.sent.size(), 1u);
        const std::string decoded = decoder.decode(run.proxy.sent[0].bytes);
        // Over the limit the query is "info=" alone.
        const std::string query = body.size() <= 10 ? "info=" + body : "info=";
        EXPECT_NE(decoded.find("query " + text(query) + " applicationName " + text("Shop App")), std::string::npos)
            << decoded;
    }
}

// Five reports a minute carry their text. The sixth is still sent and gets the same reply, but
// with state 2 and no text; report 6 falls in a new minute, so it and report 7 are attached again.
TEST(MobileRUMCollectorSpecialRequestTest, CrashReportsAreAttachedUpToTheLimitOfAMinute) {
    const technologytest::SignalDecoder decoder("mobilesignal.proto", "QvangMobileSignalMessage");
    // Lives outside the loop because the count has to survive from one run to the next; a context
    // per report would never reach the limit.
    CollectorAgentContext agentContext;
    std::vector<std::string> tails;
    for (int i = 0; i < 8; ++i) {
        // The seventh report starts a new minute.
        if (i == 6) ++agentContext.minuteClock.minute;
        CollectorRun run("POST", infoQuery("crash", "My App"));
        run.request.requestBody = "report " + std::to_string(i);
        EXPECT_EQ(run.answer(agentContext), "corvaLine.c4(1,1,120,1,1,1,\"0\",2)");
        EXPECT_EQ(TestRequestContext::valueOf(run.request.responseHeaders, "Content-Type"), "image/gif");
        ASSERT_EQ(run.proxy.sent.size(), 1u);
        const std::string decoded = decoder.decode(run.proxy.sent[0].bytes);
        // The searched text is 29 characters long, and 30 also skips the blank after it. Were the
        // record to end at the time stamp, the offset would lie past the end and substr would
        // throw.
        tails.push_back(decoded.substr(decoded.find("startTimeStamp: 1700000000000") + 30));
    }
    EXPECT_EQ(tails,
              (std::vector<std::string>{
                  "crashReportState: 1 crashReport: \"report 0\"", "crashReportState: 1 crashReport: \"report 1\"",
                  "crashReportState: 1 crashReport: \"report 2\"", "crashReportState: 1 crashReport: \"report 3\"",
                  "crashReportState: 1 crashReport: \"report 4\"", "crashReportState: 2",
                  "crashReportState: 1 crashReport: \"report 6\"", "crashReportState: 1 crashReport: \"report 7\""}));
}

// The record and the debug log number the same outcome differently, 5 and 3, so both are checked.
TEST(MobileRUMCollectorSpecialRequestTest, CrashReportsOverTheSizeLimitSayWhy) {
    const technologytest::SignalDecoder decoder("mobilesignal.proto", "QvangMobileSignalMessage");
    CollectorAgentContext agentContext;
    CollectorRun run("POST", infoQuery("crash", "My App"));
    run.config.uemSensorConfig.defaultMobileApplication.mobileBeaconMaxSize.get() = 10;
    run.request.requestBody = std::string(11, 'c');
    static_cast<void>(run.answer(agentContext));
    ASSERT_EQ(run.proxy.sent.size(), 1u);
    const std::string decoded = decoder.decode(run.proxy.sent[0].bytes);
    EXPECT_NE(decoded.find("startTimeStamp: 1700000000000 crashReportState: 5"), std::string::npos) << decoded;
    // The colon matters: without it the search would also hit crashReportState.
    EXPECT_EQ(decoded.find("crashReport:"), std::string::npos) << decoded;
    EXPECT_NE(run.debugText().find("attaching mobile crash report (state=3)"), std::string::npos) << run.debugText();
}

TEST(MobileRUMCollectorSpecialRequestTest, WithoutClusterTimeNothingIsSent) {
    CollectorAgentContext agentContext;
    agentContext.withClusterClock = false;
    CollectorRun run("POST", infoQuery("crash", "My App"));
    run.request.requestBody = "report";
    EXPECT_EQ(run.answer(agentContext), "corvaLine.c4(1,1,120,1,1,1,\"0\",2)");
    EXPECT_TRUE(run.proxy.sent.empty());
    // The cell belongs to the context and would outlast this run, so a report that was not sent
    // must leave it at 0.
    EXPECT_EQ(agentContext.getCounter64Cell(0)->load(), 0) << "nothing counted";
}

TEST(MobileRUMCollectorSpecialRequestTest, StatusDebugFlagShortensTheCallText) {
    // The mask is global to the process. It is saved, given one more bit so that other flags stay
    // set, and put back before the comparison, so a failing check does not carry the flag into
    // later tests.
    const std::uint64_t saved = technology::ws::debugCategoryMask.load();
    technology::ws::debugCategoryMask.store(saved | (std::uint64_t{1} << 20));
    CollectorAgentContext agentContext;
    CollectorRun run("GET", infoQuery("info", "My App"));
    const std::string answer = run.answer(agentContext);
    technology::ws::debugCategoryMask.store(saved);
    EXPECT_EQ(answer, "corvaLine.c4(1,1,120,1,1,1)");
}

// A cluster clock that moves two milliseconds at every reading.
class SteppingClusterClock : public technologytest::FixedClusterClock {
public:
    int64_t getTimeMillis() override { return next_ += 2; }

private:
    // The step is added before the value is returned, so the readings are 5, 7, 9 and so on.
    int64_t next_ = 3;
};

class TimeSyncAgentContext : public technologytest::TestAgentContext {
public:
    util::IClockProvider* getClusterTimeProvider() override { return clock.get(); }
    // Held by pointer so that a test can drop it and leave the provider null.
    std::unique_ptr<SteppingClusterClock> clock = std::make_unique<SteppingClusterClock>();
};

// Arrival and departure are separate readings: 5 and 7 show that the clock was read once for each
// and not earlier for something else. Without a clock both become -1 and the request is still
// answered.
TEST(MobileRUMCollectorSpecialRequestTest, TimeSyncAnswersArrivalAndDeparture) {
    TimeSyncAgentContext agentContext;
    CollectorRun run("GET", "type=mts");
    run.request.requestBody = "ignored";
    EXPECT_EQ(run.answer(agentContext, "MobileTimeSync"), "type=mts&t1=5&t2=7");
    EXPECT_EQ(run.sensor.getBodyRequirements().maxPostBodySize, 153600);

    TimeSyncAgentContext clockless;
    clockless.clock.reset();
    CollectorRun early("GET", "type=mts");
    EXPECT_EQ(early.answer(clockless, "MobileTimeSync"), "type=mts&t1=-1&t2=-1");
    EXPECT_TRUE(run.proxy.sent.empty());
    EXPECT_TRUE(early.proxy.sent.empty());
}

}  // namespace
