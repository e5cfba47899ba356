// The common shape of a module that produces metrics through one metrics
// dispatcher it owns: initialize creates and sets up the dispatcher from the
// agent and starts its sampling; at every sampling the concrete module's
// update books its samples. T is the agent class the module works with.
// initialize runs on the agent's initialising thread, the sampling callback
// and update on the dispatcher's timer thread; the module takes no lock.
#pragma once

#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <memory>

#include "agent/Agent.h"
#include "agent/metrics/IMetricsDispatcher.h"
#include "agent/metrics/MetricsDispatcherSettings.h"
#include "agent/module/Module.h"
#include "util/FlagRegistry.h"
#include "util/Log.h"

namespace agent {
namespace metrics {

template <class T>
class MetricsModule : public module::Module {
public:
    MetricsModule() = default;
    MetricsModule(const MetricsModule&) = delete;
    MetricsModule& operator=(const MetricsModule&) = delete;

    // Looks the debug flag up, creates the dispatcher and hands it the flag;
    // unless configure refuses, sets it up from the agent and, unless
    // sampling is disabled, starts its sampling. What the dispatcher throws
    // leaves initialize.
    void initialize(Agent& agent) override {
        agent_ = static_cast<T*>(&agent);
        processGroupId_ = agent.getProcessGroupId();
        processGroupInstanceId_ = agent.getProcessGroupInstanceId();
        pid_ = static_cast<std::int32_t>(::getpid());
        debugFlag_ = agent.getFlagRegistry().getBoolFlag(getDebugFlagName(), false);
        dispatcher_.reset(createMetricsDispatcher());
        getMetricsDispatcher()->setDebugFlag(debugFlag_);
        MetricsDispatcherSettings settings;
        makeMetricsDispatcherSettings(settings, agent, "MetricsModule");
        if (!configure(settings)) return;
        getMetricsDispatcher()->initFromAgent(settings, agent);
        if (!isSamplingEnabled()) return;
        lastUpdateTime_ = dispatcher_->getCurrentTimeMillis();
        getMetricsDispatcher()->startSampling(
            [this](const IMetricsDispatcher& dispatcher, std::uint64_t now) { onSampling(dispatcher, now); });
    }

    virtual IMetricsDispatcher* getMetricsDispatcher() { return dispatcher_.get(); }
    // A new dispatcher; the module owns it.
    virtual IMetricsDispatcher* createMetricsDispatcher() = 0;
    virtual const char* getDebugFlagName() const = 0;
    // Adjusts the agent's default settings; false: the dispatcher is neither
    // set up nor started.
    [[nodiscard]] virtual bool configure(MetricsDispatcherSettings& settings) = 0;
    virtual bool isSamplingEnabled() { return true; }
    // One sampling: now and the time since the previous one, in the
    // dispatcher's milliseconds.
    virtual void update(std::uint64_t now, std::uint64_t elapsed) = 0;

    // The dispatcher's sampling callback: update, unless the dispatcher's
    // clock did not move since the previous sampling (then an info line).
    void onSampling(const IMetricsDispatcher&, std::uint64_t now) {
        if (now == lastUpdateTime_) {
            KESTROVA_LOGF(agent_ != nullptr ? agent_->getLog() : nullptr, util::Log::LOG_INFO,
                          "Metrics dispatcher time didn't move forward since last update. Not sending suspension "
                          "time metric. (%" PRIu64 " vs. %" PRIu64 ")",
                          lastUpdateTime_, now);
        } else {
            update(now, now - lastUpdateTime_);
        }
        lastUpdateTime_ = now;
    }

protected:
    util::FlagRegistry::BoolHandle debugFlag_;
    T* agent_ = nullptr;
    std::unique_ptr<IMetricsDispatcher> dispatcher_;
    std::int32_t pid_ = 0;
    std::uint64_t processGroupId_ = 0;
    std::uint64_t processGroupInstanceId_ = 0;
    std::uint64_t lastUpdateTime_ = 0;
};

}  // namespace metrics
}  // namespace agent
