// A stand-in for the agent object as the dispatcher and the timer factory
// see it (until the agent core exists), with a recording self-monitoring
// counter registry. Tests set its state, type and handler directly.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "CommunicationTestSupport.h"
#include "agent/Configuration.h"
#include "agent/communication/IDispatcherHost.h"
#include "agent/communication/Message.h"
#include "protocols/messages.pb-c.h"
#include "testsupport/RecordingSelfMonitoring.h"

namespace communicationtest {

using ShutdownMessage =
    agent::communication::Message<Protocols__Messages__ShutdownMessage, protocols__messages__shutdown_message__init>;

using RecordingCounters = testsupport::RecordingSelfMonitoring;

// Most getters forward to the embedded agent, so a test that reads host.agent.log sees what was
// logged through getLog(). The state, agent type, consumption handler and configuration belong to
// the host itself and do not follow the agent.
class StandInHost : public agent::communication::IDispatcherHost {
public:
    util::Log* getLog() override { return agent.getLog(); }
    util::FlagRegistry& getFlagRegistry() override { return agent.getFlagRegistry(); }
    util::ITimeProvider* getTimeProvider() override { return nullptr; }
    std::int32_t getAgentId() const override { return agent.getAgentId(); }
    std::string getTenantUUID() const override { return agent.getTenantUUID(); }
    std::string getTenant() const override { return agent.getTenant(); }
    util::IClockProvider* getClusterTimeProvider() override { return agent.getClusterTimeProvider(); }
    std::uint16_t getCodePage() const override { return agent.getCodePage(); }
    std::string getHostName() const override { return agent.getHostName(); }
    util::Version getAgentVersion() const override { return agent.getAgentVersion(); }
    std::int32_t getAgentState() const override { return state.load(); }
    bool isStandalone() const override { return false; }
    bool isOsAgentCommunicationEnabled() const override { return true; }
    // Empty until a test assigns the field. A timer refuses an empty handler, so assign it before
    // creating timers through a factory that uses this host.
    boost::shared_ptr<util::consumption::Handler> getConsumptionHandler() override { return consumptionHandler; }
    agent::Configuration& getConfiguration() override {
        // Built at the first call and then reused, so every caller gets the same object. There is
        // no lock here, so the first call must not overlap another. The type passed is fixed:
        // changing agentType does not reach the configuration.
        if (!configuration) {
            configuration = std::make_unique<agent::Configuration>(&agent.log, agent::AGENT_TYPE_NODEJS, &agent.flags);
        }
        return *configuration;
    }
    agent::AgentType getAgentType() const override { return agentType; }
    util::ISelfMonitoring* getSelfMonitoring() override { return &counters; }
    ProtobufCMessage* allocateMessage(agent::communication::MessageAllocator& allocator) override {
        // The message comes from the caller's allocator, so it counts in that allocator's used
        // bytes, and each call adds one to shutdownMessages.
        ShutdownMessage message = ShutdownMessage::create(allocator);
        ++shutdownMessages;
        return message.base();
    }

    // Mutable so that the const getters can call into it. It is declared before configuration,
    // which is given pointers to its log and flags: members are destroyed in reverse order, so the
    // configuration goes first.
    mutable StandInAgent agent;
    // Atomic, so a test can change the state while another thread reads it through
    // getAgentState().
    std::atomic<std::int32_t> state{0};
    agent::AgentType agentType = agent::AGENT_TYPE_NODEJS;
    RecordingCounters counters;
    std::unique_ptr<agent::Configuration> configuration;
    std::atomic<int> shutdownMessages{0};
    boost::shared_ptr<util::consumption::Handler> consumptionHandler;
};

}  // namespace communicationtest
