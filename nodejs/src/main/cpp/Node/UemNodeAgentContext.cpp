/*
 * Gives the web-server and UEM sensor code its view of the Node agent: log, ids, clocks,
 * configuration and shared counters. The configuration is an immutable object behind a shared
 * pointer; readers copy the pointer under a lock, and an update swaps in a new one under the same
 * lock and then resets the visit counters. Counters are handed out as pointers to atomics inside
 * this object, so they are used without the lock but only while the context lives.
 */
#include "Node/UemNodeAgentContext.h"

#include "agent/Agent.h"
#include "agent/SupportAlertContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/GzipTroubleshooter.h"
#include "uem/DirectUemReportProxy.h"
#include "util/AgentLog.h"
#include "util/LockGuard.h"

namespace Node {

namespace {

const std::int32_t throttleIntervalSeconds = 3600;

technology::ws::AgentContextState makeState(technology::ws::ConditionalLog* log, agent::Agent& agent) {
    std::unique_ptr<agent::SupportAlertContext> context = agent.getSupportAlertContext();
    // An agent without a support-alert context still gets a usable state, with empty directory,
    // version and name.
    if (context == nullptr) return technology::ws::AgentContextState(log, "", "", "");
    return technology::ws::AgentContextState(log, context->supportAlertsDirectory, context->installerVersion,
                                             context->agentName);
}

}  // namespace

// configuration_ starts as a default object, so readers get a configuration even before the first
// one arrives. log_ has to be initialized before state_, since makeState is given its address.
UemNodeAgentContext::UemNodeAgentContext(agent::Agent& agent)
    : log_(agent.getLog()),
      agent_(agent),
      configuration_(std::make_shared<technology::ws::config::WebserverConfiguration>()),
      logThrottles_{{util::LogThrottle(throttleIntervalSeconds), util::LogThrottle(throttleIntervalSeconds),
                     util::LogThrottle(throttleIntervalSeconds), util::LogThrottle(throttleIntervalSeconds)}},
      state_(makeState(&log_, agent)),
      debugLogging_(agent.getFlagRegistry().getBoolFlag("debugNodeUemSensorLoggingNodeJS", false)),
      webRequestTruncationLimit_(agent.getFlagRegistry().getIntFlag(
          "sensor.stringTruncationLimit.webrequest", uem::DirectUemReportProxy::DEFAULT_TRUNCATION_LIMIT)) {
    // Fetched again because the context makeState obtained was freed when it returned; a default
    // one stands in for null.
    std::unique_ptr<agent::SupportAlertContext> context = agent.getSupportAlertContext();
    gzipTroubleshooter_ = std::make_unique<technology::ws::filter::GzipTroubleshooter>(
        &log_, context != nullptr ? *context : agent::SupportAlertContext());
}

UemNodeAgentContext::~UemNodeAgentContext() = default;

std::shared_ptr<const technology::ws::config::WebserverConfiguration> UemNodeAgentContext::getWebserverConfiguration() {
    util::LockGuard guard(configurationLock_);
    // The returned copy keeps this configuration alive for the caller, even if another one is
    // swapped in meanwhile.
    return configuration_;
}

void UemNodeAgentContext::setWebserverConfiguration(
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> configuration) {
    // Ignoring null keeps configuration_ non-null for every reader; the visit counters are then
    // left alone too.
    if (configuration == nullptr) return;
    if (log_.isEnabled(util::Log::LOG_INFO)) {
        const auto& uem = configuration->uemSensorConfig;
        log_.logf(util::Log::LOG_INFO,
                  "webserver configuration: UEM sensor %s, UEM configuration revision %ld, %zu application(s), "
                  "runtime configuration revision %ld",
                  uem.uemSensorEnabled.get() ? "enabled" : "disabled",
                  static_cast<long>(uem.uemConfigurationRevision.get()), uem.uemApplications.get().size(),
                  static_cast<long>(configuration->runtimeConfigurationRevision.get()));
    }
    // Must precede the swap, after which the parameter holds the previous configuration.
    configuration->logConfiguration(agent_.getLog());
    {
        // The previous configuration is freed outside the lock by its last holder.
        util::LockGuard guard(configurationLock_);
        configuration_.swap(configuration);
    }
    // Visit counts start again at zero with each accepted configuration; counters64_ keeps its
    // values.
    for (std::atomic<std::int32_t>& counter : visitCounters_) counter.store(0, std::memory_order_seq_cst);
}

std::uint32_t UemNodeAgentContext::getAgentId() { return static_cast<std::uint32_t>(agent_.getAgentId()); }

util::TimeProvider* UemNodeAgentContext::getTimeProvider() { return agent_.getTimeProvider(); }

util::IClockProvider* UemNodeAgentContext::getClusterTimeProvider() { return agent_.getClusterTimeProvider(); }

std::atomic<std::int32_t>* UemNodeAgentContext::getVisitCounter(std::uint64_t index) {
    // An index of counterCellCount or more falls back to cell 0, so the pointer is never null or
    // out of bounds, but such indexes share that cell.
    return &visitCounters_[index < counterCellCount ? index : 0];
}

std::atomic<std::int64_t>* UemNodeAgentContext::getCounter64Cell(std::uint64_t index) {
    return &counters64_[index < counterCellCount ? index : 0];
}

}  // namespace Node
