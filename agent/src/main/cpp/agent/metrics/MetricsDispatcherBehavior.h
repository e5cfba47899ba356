// What a metrics dispatcher sends: time series to the server, or measurements
// to the server (classic-product mode) or to the host agent.
#pragma once

#include <cstdint>
#include <string>

namespace agent {
namespace metrics {

enum MetricsDispatcherBehavior : std::int32_t {
    SEND_TIME_SERIES = 0,
    SEND_MEASUREMENT_TO_SERVER = 1,
    SEND_MEASUREMENT_TO_OSAGENT = 2
};

// "MetricsDispatcherBehavior::SEND_TIME_SERIES" ...; another number gives
// "agent::metrics::MetricsDispatcherBehavior::Enum(<n>)".
std::string behaviorName(std::int32_t behavior);

}  // namespace metrics
}  // namespace agent
