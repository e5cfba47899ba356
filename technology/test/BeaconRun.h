// Special requests answered by the sensor as the Node adapter drives it
// (configure, session handling, special response): a browser agent beacon
// with the agent side that beacons share (agent id, cluster clock, hourly log
// throttles) on a configuration whose default application "shop" captures; a
// plain special request; a mobile request. Test-only; one thread.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "FixedClusterClock.h"
#include "RecordingConditionalLog.h"
#include "RecordingReportProxy.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/DirectUemReportProxy.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"
#include "uem/SpecialRequest.h"
#include "uem/UemSensor.h"
#include "util/LogThrottle.h"

namespace technologytest {

class BeaconAgentContext : public TestAgentContext {
public:
    std::uint32_t getAgentId() override { return 0x1a2b; }
    util::IClockProvider* getClusterTimeProvider() override { return &clock; }
    util::LogThrottle* getLogThrottles() override { return throttles_.data(); }

    FixedClusterClock clock;

private:
    std::array<util::LogThrottle, logThrottleCount> throttles_{util::LogThrottle(3600), util::LogThrottle(3600),
                                                               util::LogThrottle(3600), util::LogThrottle(3600)};
};

template <class AgentLog>
struct BasicBeaconRun {
    technology::ws::config::WebserverConfiguration config;
    AgentLog agentLog;
    TestRequestContext request{&agentLog};
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    RecordingReportProxy proxy;
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;

    BasicBeaconRun(const std::string& method, const std::string& query) {
        config.uemSensorConfig.uemSensorEnabled.get() = true;
        config.uemSensorConfig.jsAgentUrl.get() = "agentjs";
        config.uemSensorConfig.monitorSignalName.get() = "corvaLineMonitor";
        config.uemSensorConfig.monitorSignalNames.get() = {"corvaLineMonitor"};
        config.serverIds.get() = {7};
        auto& application = config.uemSensorConfig.defaultUemApplication;
        application.name.get() = "shop";
        application.cookieAppId.get() = "shop";
        application.rumEnabled.get() = true;
        application.featureHash.get() = "ab";
        application.jsAgentVersion.get() = 10123;
        request.method = method;
        static_cast<void>(
            request.url.parse("http://shop.example/corvaLineMonitor" + (query.empty() ? "" : "?" + query)));
        request.requestHeaders.emplace_back("Cookie", "qvPC=1v2; qvCookie==3=sn=S");
        request.requestHeaders.emplace_back("User-Agent", "Mozilla/5.0 (test)");
        health.start(&request, &statusTable);
    }
    void configure(BeaconAgentContext& agentContext) {
        sensor.configure(&config, &health, &agentContext, &request, &proxy, &chain, 0, 0, true, false);
    }
    // The reply body of the special request of that name.
    std::string answer(BeaconAgentContext& agentContext, const char* name = "AgentReport") {
        configure(agentContext);
        sensor.handleSession(0);
        EXPECT_STREQ(sensor.getSpecialRequest() != nullptr ? sensor.getSpecialRequest()->getName() : "none", name);
        EXPECT_TRUE(sensor.handleSpecialWebRequest());
        EXPECT_EQ(request.responseStatus, 200);
        return request.responseBody;
    }
    void cookies(const std::string& value) {
        for (auto& header : request.requestHeaders) {
            if (header.first == "Cookie") header.second = value;
        }
    }
    std::string responseHeader(const char* name) const {
        return TestRequestContext::valueOf(request.responseHeaders, name);
    }
};

using BeaconRun = BasicBeaconRun<RecordingConditionalLog>;

// A sensor on a request of the given method and URL, with the sensor on and
// the default application "shop" monitored; no agent context.
struct SpecialRun {
    technology::ws::config::WebserverConfiguration config;
    TestRequestContext request;
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    uem::DirectUemReportProxy proxy;
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;

    SpecialRun(const std::string& method, const std::string& url) {
        config.uemSensorConfig.uemSensorEnabled.get() = true;
        config.uemSensorConfig.monitorSignalNames.get() = {"corvaLineMonitor"};
        config.uemSensorConfig.defaultUemApplication.name.get() = "shop";
        config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = true;
        request.method = method;
        static_cast<void>(request.url.parse(url));
        health.start(&request, &statusTable);
    }
    void configure() { sensor.configure(&config, &health, nullptr, &request, &proxy, &chain, 0, 0, true, false); }
};

// A mobile agent's request of the given method and URL with the debug log
// on, on a configuration with the sensor and the default application's RUM
// on; the test adds its mobile applications.
struct MobileSensorRun {
    technology::ws::config::WebserverConfiguration config;
    RecordingConditionalLog agentLog;
    TestRequestContext request{&agentLog};
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    RecordingReportProxy proxy;
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;

    MobileSensorRun(const std::string& method, const std::string& url) {
        auto& uem = config.uemSensorConfig;
        uem.uemSensorEnabled.get() = true;
        uem.monitorSignalName.get() = "corvaLineMonitor";
        uem.monitorSignalNames.get() = {"corvaLineMonitor"};
        uem.defaultUemApplication.rumEnabled.get() = true;
        request.method = method;
        static_cast<void>(request.url.parse(url));
        request.getDebugLog().addCategory(0);
        health.start(&request, &statusTable);
    }
    void addMobileApplication(const technology::ws::config::MobileApplicationConfiguration& application) {
        config.uemSensorConfig.mobileApplications.get().push_back(
            std::make_unique<technology::ws::config::MobileApplicationConfiguration>(application));
        config.uemSensorConfig.indexApplications();
    }
    std::string debugText() { return request.getDebugLog().getCollectedText(); }
};

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace technologytest
