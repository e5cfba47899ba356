// The real-user monitoring state every request of the Node.js process
// shares: the current webserver configuration, the agent-wide debug log, the
// random generator, the browser agent statistics, the applications' visit
// counters, the 64-bit cells, the log throttles, the web agent state record
// and the injection status table. The Node agent creates one in its set-up
// and owns it. The configuration is installed from the JavaScript thread at
// initialisation and from agent threads on updates, while request contexts
// take copies on the JavaScript thread; everything else is atomic or fixed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "technology/ws/AgentContext.h"
#include "technology/ws/AgentContextState.h"
#include "technology/ws/DumbConditionalLog.h"
#include "uem/InjectionStatusTable.h"
#include "util/FlagRegistry.h"
#include "util/LogThrottle.h"
#include "util/RandomGenerator.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace agent {
class Agent;
}

namespace technology {
namespace ws {
namespace filter {
class GzipTroubleshooter;
}
}  // namespace ws
}  // namespace technology

namespace Node {

class UemNodeAgentContext : public technology::ws::AgentContext {
public:
    // The agent is not owned and must outlive the context; starts with a
    // configuration of built-in defaults.
    explicit UemNodeAgentContext(agent::Agent& agent);
    ~UemNodeAgentContext() override;
    UemNodeAgentContext(const UemNodeAgentContext&) = delete;
    UemNodeAgentContext& operator=(const UemNodeAgentContext&) = delete;

    technology::ws::ConditionalLog* getLog() override { return &log_; }
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> getWebserverConfiguration() override;
    std::uint32_t getAgentId() override;
    util::TimeProvider* getTimeProvider() override;
    util::IClockProvider* getClusterTimeProvider() override;
    util::RandomGenerator& getRandomGenerator() override { return random_; }
    std::atomic<std::int32_t>* getVisitCounter(std::uint64_t index) override;
    std::atomic<std::int64_t>* getCounter64Cell(std::uint64_t index) override;
    std::atomic<std::int32_t>* getJsAgentCounters() override { return jsAgentCounters_.data(); }
    util::LogThrottle* getLogThrottles() override { return logThrottles_.data(); }
    const uem::InjectionStatusTable& getInjectionStatusTable() override { return injectionStatusTable_; }
    const technology::ws::AgentContextState& getState() override { return state_; }
    // Shared by every request's compression handler.
    technology::ws::filter::GzipTroubleshooter* getGzipTroubleshooter() { return gzipTroubleshooter_.get(); }
    // The runtime flag "debugNodeUemSensorLoggingNodeJS".
    bool isDebugLoggingOn() const { return debugLogging_->get(); }
    // The runtime flag "sensor.stringTruncationLimit.webrequest": where a
    // traced request's UEM attachment strings are cut.
    std::int32_t getWebRequestTruncationLimit() const { return webRequestTruncationLimit_->get(); }

    // Logs the new configuration, makes it current and starts every
    // application's visit counting again; the 64-bit cells keep their values.
    // Requests that took the previous one keep it. Any thread.
    void setWebserverConfiguration(std::shared_ptr<const technology::ws::config::WebserverConfiguration> configuration);

private:
    technology::ws::DumbConditionalLog log_;
    agent::Agent& agent_;
    util::RandomGenerator random_;
    mutable util::SpinLock configurationLock_;
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> configuration_
        KESTROVA_GUARDED_BY(configurationLock_);
    std::array<std::atomic<std::int32_t>, jsAgentCounterCount> jsAgentCounters_{};
    std::array<util::LogThrottle, logThrottleCount> logThrottles_;
    technology::ws::AgentContextState state_;
    uem::InjectionStatusTable injectionStatusTable_;
    std::array<std::atomic<std::int32_t>, counterCellCount> visitCounters_{};
    std::array<std::atomic<std::int64_t>, counterCellCount> counters64_{};
    util::FlagRegistry::BoolHandle debugLogging_;
    util::FlagRegistry::IntHandle webRequestTruncationLimit_;
    std::unique_ptr<technology::ws::filter::GzipTroubleshooter> gzipTroubleshooter_;
};

}  // namespace Node
