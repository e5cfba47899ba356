// The agent's registry of named self-monitoring statistics and the module that
// reports them: every period it polls the registered providers, and every
// reporting period (every 6th, every one in the classic-product mode) it sends
// the statistics that received samples as one SelfMonitoringSet and starts
// them afresh. Owned by the agent's private state; statistics and providers
// may be used from any thread, the periodic function runs on the periodic
// message center's events timer.
#pragma once

#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "agent/module/Module.h"
#include "util/ISelfMonitoring.h"

struct Protocols__Messages__Shared__SelfMonitoringSet;

namespace agent {
namespace communication {
class MessageAllocator;
}

namespace module {

class SelfMonitoringImpl;

class SelfMonitoring : public util::ISelfMonitoring, public Module, private boost::noncopyable {
public:
    SelfMonitoring();
    ~SelfMonitoring() override;

    util::SignedSelfMonitoringValue& getSignedValue(const std::string& name) override;
    util::UnsignedSelfMonitoringValue& getValue(const std::string& name) override;
    util::DoubleSelfMonitoringValue& getValueByKey(const std::string& name) override;
    void registerSignedProvider(const std::string& name, const SignedProvider& provider) override;
    void registerUnsignedProvider(const std::string& name, const UnsignedProvider& provider) override;
    void registerDoubleProvider(const std::string& name, const DoubleProvider& provider) override;
    void unregisterSignedProvider(const std::string& name) override;
    void unregisterUnsignedProvider(const std::string& name) override;
    void unregisterDoubleProvider(const std::string& name) override;

    // Registers the periodic function with the agent's periodic message
    // center and starts the first period.
    void initialize(Agent& agent) override;
    // Prints the statistics when "debugPrintSelfMonitoringNative" is set (not
    // in a forked child); from then on the periodic function produces nothing.
    void shutdown(Agent& agent, bool forkedChild) override;

    // The periodic function: polls the providers and, in a reporting period,
    // builds the message (null when sending is off or there is no cluster
    // time) and resets the statistics. A throwing provider or a full
    // allocator leaves it with the exception; the statistics are then kept
    // for the next period. Called by the center's events timer.
    Protocols__Messages__Shared__SelfMonitoringSet* createSelfMonitoringSet(communication::MessageAllocator& allocator);

private:
    std::unique_ptr<SelfMonitoringImpl> impl_;
};

}  // namespace module
}  // namespace agent
