// The condition texts the real-user monitoring sensor documents for its
// preconditions: they are part of its behaviour, so a renamed member must not
// change them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RecordingConditionalLog.h"
#include "TestAgentContext.h"
#include "TestRequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "testsupport/PreconditionText.h"
#include "uem/HealthCheck.h"
#include "uem/UemSensor.h"
#include "util/AssertionErrorException.h"
#include "util/IllegalStateException.h"

namespace {

// One broken call: a label for the failure message, the call to make on a sensor, and the
// condition text its exception must carry.
struct Row {
    const char* what;
    std::function<void(uem::UemSensor&)> call;
    const char* expected;
};

}  // namespace

// Each row nulls one checked argument and keeps the other two valid, so the expected text can come
// only from that argument's check. The fifth argument is null in every row and so is not what
// trips it. The lambdas capture the locals by reference, so those must outlive the table.
TEST(PreconditionTextsTest, sensorChecksThrowTheirDocumentedTypeAndText) {
    technology::ws::config::WebserverConfiguration config;
    technologytest::RecordingConditionalLog log;
    technologytest::TestRequestContext request{&log};
    technologytest::TestAgentContext agentContext;
    uem::HealthCheck health;
    technology::ws::filter::DataStreamFilterChain chain;
    const Row assertions[] = {
        {"no configuration",
         [&](uem::UemSensor& sensor) {
             sensor.configure(nullptr, &health, &agentContext, &request, nullptr, &chain, 0, 0, true, false);
         },
         "config != NULL"},
        {"no health check",
         [&](uem::UemSensor& sensor) {
             sensor.configure(&config, nullptr, &agentContext, &request, nullptr, &chain, 0, 0, true, false);
         },
         "health != NULL"},
        {"no request",
         [&](uem::UemSensor& sensor) {
             sensor.configure(&config, &health, &agentContext, nullptr, nullptr, &chain, 0, 0, true, false);
         },
         "request != NULL"},
    };
    for (const Row& row : assertions) {
        // A new sensor for each row, so that a configure call cut short by its exception leaves
        // nothing behind for the next.
        uem::UemSensor sensor;
        EXPECT_EQ(row.expected, testsupport::preconditionText<util::AssertionErrorException>([&] { row.call(sensor); }))
            << row.what;
    }
    // Never configured, so the state check fires, with a different exception type from the
    // argument checks.
    uem::UemSensor unconfigured;
    EXPECT_EQ("state != UNSET", testsupport::preconditionText<util::IllegalStateException>(
                                    [&] { static_cast<void>(unconfigured.isInjecting()); }));
}
