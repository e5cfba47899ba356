// The module that reports the agent's own CPU consumption per accounted
// thread, scope and process as time series (only while the runtime flag
// "selfMonitoringConsumptionSendToServer" is on). The agent's private state
// creates it through the factory and owns it; it runs on its dispatcher's
// timer thread once initialised.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/module/Module.h"

namespace agent {
namespace module {
namespace metrics {

// A new self-monitoring metrics module whose dispatcher samples every
// `interval` periods and sends every `samplesPerMessage` samplings.
std::unique_ptr<Module> createSelfMonitoringModule(std::uint16_t samplesPerMessage, std::uint16_t interval);

}  // namespace metrics
}  // namespace module
}  // namespace agent
