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
#include "agent/communication/ISelfMonitoringCounters.h"
#include "agent/communication/Message.h"
#include "protocols/messages.pb-c.h"

namespace communicationtest {

using ShutdownMessage = agent::communication::Message<Protocols__Messages__ShutdownMessage,
                                                      protocols__messages__shutdown_message__init>;

// Stands in for the agent's self-monitoring module: keeps the bound getters.
class RecordingCounters : public agent::communication::ISelfMonitoringCounters {
public:
    void registerUInt64Counter(const std::string& name, const UInt64Getter& getter) override {
        std::lock_guard<std::mutex> guard(mutex_);
        order.push_back(name);
        unsignedGetters[name] = getter;
    }
    void registerDoubleCounter(const std::string& name, const DoubleGetter& getter) override {
        std::lock_guard<std::mutex> guard(mutex_);
        order.push_back(name);
        doubleGetters[name] = getter;
    }
    void unregisterCounter(const std::string& name) override {
        std::lock_guard<std::mutex> guard(mutex_);
        unsignedGetters.erase(name);
        doubleGetters.erase(name);
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(mutex_);
        return unsignedGetters.size() + doubleGetters.size();
    }

    std::vector<std::string> order;
    std::map<std::string, UInt64Getter> unsignedGetters;
    std::map<std::string, DoubleGetter> doubleGetters;

private:
    std::mutex mutex_;
};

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
    boost::shared_ptr<util::consumption::Handler> getConsumptionHandler() override { return consumptionHandler; }
    agent::Configuration& getConfiguration() override {
        if (!configuration) {
            configuration = std::make_unique<agent::Configuration>(&agent.log, agent::AGENT_TYPE_NODEJS, &agent.flags);
        }
        return *configuration;
    }
    agent::AgentType getAgentType() const override { return agentType; }
    agent::communication::ISelfMonitoringCounters* getSelfMonitoring() override { return &counters; }
    ProtobufCMessage* allocateMessage(agent::communication::MessageAllocator& allocator) override {
        ShutdownMessage message = ShutdownMessage::create(allocator);
        ++shutdownMessages;
        return message.base();
    }

    mutable StandInAgent agent;
    std::atomic<std::int32_t> state{0};
    agent::AgentType agentType = agent::AGENT_TYPE_NODEJS;
    RecordingCounters counters;
    std::unique_ptr<agent::Configuration> configuration;
    std::atomic<int> shutdownMessages{0};
    boost::shared_ptr<util::consumption::Handler> consumptionHandler;
};

}  // namespace communicationtest
