// A test agent derived from agent::Agent: it records the order in which its
// hooks are called (with a recording module after the built-in ones) and
// takes its server and tenant from the test; its storage (process-group
// directory, logs) is a scratch directory of its own unless the test names one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/AgentSettings.h"
#include "agent/AgentType.h"
#include "agent/Configuration.h"
#include "agent/module/Module.h"
#include "testsupport/ScratchDirectory.h"

namespace agenttest {

class RecordingAgent : public agent::Agent {
public:
    explicit RecordingAgent(const std::string& serverUrl = "http://127.0.0.1:9",
                            const agent::AgentSettings& settings = agent::AgentSettings(),
                            std::int32_t agentType = agent::AGENT_TYPE_NODEJS, const char* name = "TestAgent")
        : agent::Agent(name, agentType, settings), serverUrl_(serverUrl), module_(*this) {
        addModule(&module_);
    }
    // As the product's agents do: the timer threads call this agent's hooks
    // until it has shut down, so it does before its own part is destroyed.
    ~RecordingAgent() override {
        if (!initializeCalled_ || isShuttingDown()) return;
        try {
            shutdown(false);
        } catch (...) {
            // a destructor must not throw
        }
    }

    std::vector<std::string> hooks() {
        std::lock_guard<std::mutex> guard(mutex_);
        return hooks_;
    }
    void record(const std::string& hook) {
        std::lock_guard<std::mutex> guard(mutex_);
        hooks_.push_back(hook);
    }
    std::int32_t setupStatus() {
        std::lock_guard<std::mutex> guard(mutex_);
        return setupStatus_;
    }
    std::string setupText() {
        std::lock_guard<std::mutex> guard(mutex_);
        return setupText_;
    }

    // Options merged into the configuration when it is created.
    agent::OptionProperties options;
    bool forkChildShutsDown = false;

    void setUp() override {
        record("setUp");
        agent::Agent::setUp();
    }
    bool initialize() override {
        record("initialize");
        initializeCalled_ = true;
        return agent::Agent::initialize();
    }
    void shutdown(bool forkedChild) override {
        record(forkedChild ? "shutdown(forkedChild)" : "shutdown");
        agent::Agent::shutdown(forkedChild);
    }
    void logAgentInfo() override { record("logAgentInfo"); }
    bool onCommunicationStarted() override {
        record("onCommunicationStarted");
        return true;
    }
    bool initializeBeforeModules() override {
        record("initializeBeforeModules");
        return true;
    }
    bool onModulesInitialized() override {
        record("onModulesInitialized");
        return true;
    }
    void onShutdownStarted(bool) override { record("onShutdownStarted"); }
    void onModulesShutDown(bool) override { record("onModulesShutDown"); }
    void onForkPrepare() override { record("onForkPrepare"); }
    void onForkParent() override { record("onForkParent"); }
    void onForkChild() override {
        record("onForkChild");
        if (forkChildShutsDown) agent::Agent::onForkChild();
    }
    void onInitialSetupDone(std::int32_t status, const std::string& text) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            setupStatus_ = status;
            setupText_ = text;
        }
        record("onInitialSetupDone");
    }
    void onConfigurationUpdated(std::uint32_t changed, std::int32_t source) override {
        record("onConfigurationUpdated");
        agent::Agent::onConfigurationUpdated(changed, source);
    }
    std::unique_ptr<agent::Configuration> createConfiguration() override {
        auto configuration =
            std::make_unique<agent::Configuration>(getLog(), agent::AGENT_TYPE_NODEJS, &getFlagRegistry());
        agent::OptionProperties merged = {
            {"server", serverUrl_}, {"tenant", "tenant-uuid"}, {"tenanttoken", "test-token"}};
        for (const auto& option : options) merged[option.first] = option.second;
        // A directory of its own only when the test names none: a helper killed
        // by its test leaves nothing behind in /tmp.
        if (merged.find("storage") == merged.end()) {
            if (!storage_) storage_ = std::make_unique<testsupport::ScratchDirectory>("kestrova-agent-storage");
            merged["storage"] = storage_->path();
        }
        static_cast<void>(configuration->applyOptions(merged, false, 100));
        return configuration;
    }

private:
    class RecordingModule : public agent::module::Module {
    public:
        explicit RecordingModule(RecordingAgent& owner) : owner_(owner) {}
        std::string getName() const override { return "RecordingModule"; }
        void initialize(agent::Agent&) override { owner_.record("module initialize"); }
        void shutdown(agent::Agent&, bool) override { owner_.record("module shutdown"); }

    private:
        RecordingAgent& owner_;
    };

    std::string serverUrl_;
    std::unique_ptr<testsupport::ScratchDirectory> storage_;
    RecordingModule module_;
    std::mutex mutex_;
    std::vector<std::string> hooks_;
    std::int32_t setupStatus_ = -1;
    bool initializeCalled_ = false;
    std::string setupText_;
};

}  // namespace agenttest
