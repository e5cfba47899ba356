// The private state of agent::Agent: the services it owns (pool, flags, log,
// agent state, configuration, process-group id block, task executor) and its
// parts: the identity, the module list, the built-in modules, the server
// session and the cluster information. agent::Agent runs the lifecycle
// and its virtual hooks; this class calls a hook only where a method says so.
// Created by the agent constructor and deleted by its destructor, on the
// host's thread; the getters serve any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/AgentSettings.h"
#include "agent/impl/AgentIdentity.h"
#include "agent/impl/BuiltInModules.h"
#include "agent/impl/ModuleList.h"
#include "processgroupid/OwnedResult.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "util/AprPool.h"
#include "util/CharsetHelper.h"
#include "util/FlagRegistry.h"
#include "util/PublishedPointer.h"
#include "util/TaskExecutor.h"

namespace util {
class AgentLog;
class OsApi;
class Properties;
class TimeProvider;
namespace consumption {
class Handler;
}
}  // namespace util

namespace technology {
namespace shared {
class Environment;
}
}  // namespace technology

namespace agent {

class Agent;
class AgentStateHandler;
class Configuration;
class IAgentState;

namespace configuration {
class ConfigFromServer;
}

namespace impl {

class ClusterInfo;
class ServerSession;

// A new forkable log when forkable, else a new agent log; the caller owns it.
std::unique_ptr<util::AgentLog> createAgentLog(apr_pool_t* pool, bool forkable);
// The process-group library's log callbacks; context is the private state.
// Library levels 1 to 3 map to severe, warning and info, 4 to debug (only with
// the flag "debugProcessGroupIdNative"), 5 and above to severe.
bool isProcessGroupIdLogEnabled(int level, void* context);
void logProcessGroupIdMessage(int level, const char* text, void* context);
class AgentImpl : private boost::noncopyable {
public:
    // Called by the agent constructor only, after the libcurl initialisation.
    AgentImpl(const char* name, std::int32_t agentType, Agent& agent, const AgentSettings& settings);
    ~AgentImpl();

    // Fixed by the constructor; any thread.
    apr_pool_t* getPool() { return pool_.get(); }
    const AgentSettings& getSettings() const { return settings_; }
    util::FlagRegistry& getFlagRegistry() { return flagRegistry_; }
    util::AgentLog* getLog() const { return log_.get(); }
    // The name, type and start time; the rest once set-up completed it.
    const AgentIdentity& getIdentity() const { return identity_; }
    // The technology name of the agent type ("nodejs" for 11).
    const char* getAgentTechnologyName() const;
    // Filled by the constructor; again by computeProcessGroupId.
    const processgroupid::ProcessGroupIdResult& getProcessGroupIdData() const { return processGroupIdData_.get(); }
    // Installs the process-group library's log callbacks, then fills the block
    // (from the in-process store or computed) or zeroes it. Host's thread.
    void computeProcessGroupId();

    // Completes the identity from the configuration (host's thread, before
    // the agent's threads start).
    void setUpIdentity(Configuration& configuration);
    // The per-process-group configuration directory: locate() is called on
    // the first call only, its answer kept.
    const std::string& getProcessGroupConfigurationDir(const std::function<std::string()>& locate);

    // Lifecycle marks.
    // False when set-up ran already; else marks it done.
    [[nodiscard]] bool beginSetUp();
    bool isSetUpDone() const { return setUpDone_; }
    // Records this process as the one that ran initialize.
    void markInitializeProcess();
    void markInitialized() { initialized_.store(true); }
    bool isInitialized() const { return initialized_.load(); }
    // The system code page, ASCII 7 (with a warning) when it cannot be had.
    void determineCodePage();
    std::uint16_t getCodePage() const { return codePage_.load(); }

    // Services the agent owns. Created by set-up unless said otherwise.
    // The log file, levels, console stream and log aging from the
    // configuration; flushes the lines buffered since construction. Returns
    // the log file set-up's APR status, APR_EGENERAL without a configuration
    // or agent name. Called once by set-up.
    int setUpLogAging();
    // Gives the OS interface the agent's log, flags and debug flag.
    void setUpOsApi();
    // Creates and publishes the time provider (once) with its clock choice.
    void setUpTimeProvider();
    void createConsumptionHandler();
    // Null before set-up.
    util::TimeProvider* getTimeProvider() const { return timeProvider_.load(); }
    boost::shared_ptr<util::consumption::Handler> getConsumptionHandler() const { return consumptionHandler_; }
    boost::shared_ptr<util::OsApi> getOsApi() const { return osApi_; }
    util::TaskExecutor& getTaskExecutor() { return taskExecutor_; }
    IAgentState* getAgentState() const { return agentState_.get(); }
    // Creates or replaces the agent state handler; its changes go to the
    // agent's onActiveStateChanged.
    void createAgentStateHandler(const std::string& stateFilePath, bool checkStateFile);
    AgentStateHandler* getAgentStateHandler() const { return agentStateHandler_.get(); }
    // Null until the agent's getConfiguration creates it.
    Configuration* findConfiguration() const { return configuration_.get(); }
    Configuration& adoptConfiguration(std::unique_ptr<Configuration> configuration);
    // Replaces the store of server-sent configuration by a new one whose
    // changes and requests go to the agent's hooks; not loaded yet.
    configuration::ConfigFromServer& createConfigFromServer(const std::string& directory);
    // Null before set-up.
    configuration::ConfigFromServer* getConfigFromServer() const { return configFromServer_.get(); }
    util::Properties* getAgentProperties() { return agentProperties_.get(); }
    // Stores the common agent properties (processors, OS, memory, start,
    // host, user, container, addresses, command line). Requires: the
    // property map and the time provider exist (AssertionErrorException).
    void initCommonAgentProperties();
    // Created on the first call, by one caller when several race.
    technology::shared::Environment& getEnvironment();

    // The modules: the registered ones, and the built-in ones owned here.
    BuiltInModules& getBuiltInModules() { return builtInModules_; }
    ModuleList& getModules() { return modules_; }

    // The parts; they live as long as this object.
    ServerSession& getServerSession() const { return *serverSession_; }
    ClusterInfo& getClusterInfo() const { return *clusterInfo_; }

private:
    // The high-resolution clock choice (option "hirestimer") and the TSC
    // calibration switch. Requires: the time provider exists.
    void setUpTimeSource();
    // The owned parts are declared in the order they are built: the
    // destructor tears down what it does not reset explicitly in reverse,
    // and several keep pointers to those declared before them.

    // Built first: every part below may use them.
    Agent& agent_;
    util::AprPool pool_;
    AgentSettings settings_;
    util::FlagRegistry flagRegistry_;
    std::unique_ptr<util::AgentLog> log_;

    AgentIdentity identity_;
    processgroupid::OwnedResult processGroupIdData_;
    std::string processGroupConfigurationDirectory_;

    // Lifecycle marks.
    bool setUpDone_ = false;
    std::atomic<bool> initialized_{false};
    // The process that ran initialize (and so the agent's threads); 0 before.
    std::atomic<std::int32_t> initializeProcessId_{0};
    std::atomic<std::uint16_t> codePage_{0};

    std::unique_ptr<IAgentState> agentState_;

    ModuleList modules_;
    BuiltInModules builtInModules_;

    // Services.
    boost::shared_ptr<util::consumption::Handler> consumptionHandler_;
    boost::shared_ptr<util::OsApi> osApi_;
    util::CharsetHelper charsetHelper_;
    std::unique_ptr<ServerSession> serverSession_;
    std::unique_ptr<ClusterInfo> clusterInfo_;

    // Configuration and what is built from it.
    std::unique_ptr<Configuration> configuration_;
    std::unique_ptr<util::Properties> agentProperties_;
    // Created by the first getEnvironment.
    std::once_flag environmentOnce_;
    std::unique_ptr<technology::shared::Environment> environment_;
    util::PublishedPointer<util::TimeProvider> timeProvider_;
    util::TaskExecutor taskExecutor_;
    std::unique_ptr<configuration::ConfigFromServer> configFromServer_;
    std::unique_ptr<AgentStateHandler> agentStateHandler_;
};

}  // namespace impl
}  // namespace agent
