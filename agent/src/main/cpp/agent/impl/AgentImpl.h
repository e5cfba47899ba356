// The private state of agent::Agent: its identity and the services and
// modules it owns (pool, flags, log, modules, agent state, configuration,
// process-group id block, task executor), with the server session and the
// cluster information as parts of their own. agent::Agent runs the lifecycle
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
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/AgentSettings.h"
#include "processgroupid/OwnedResult.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "util/AprPool.h"
#include "util/AtomicReadWriteLock.h"
#include "util/CharsetHelper.h"
#include "util/FlagRegistry.h"
#include "util/PublishedPointer.h"
#include "util/ReadLockGuard.h"
#include "util/TaskExecutor.h"
#include "util/ThreadAnnotations.h"
#include "util/Version.h"

namespace util {
class AgentLog;
class ISelfMonitoring;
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

namespace module {
class AgentSuspensionDetection;
class FileUpload;
class Module;
class SelfMonitoring;
class SubAgentRegistry;
}  // namespace module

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
// The agent id: the start time's low 32 bits, XOR the process id with its
// bits reversed, XOR the text hash (h * 31 + byte) of the host name followed
// by the pid namespace link's target.
std::uint32_t computeAgentId(std::int64_t startTimeMillis, std::int32_t processId, const std::string& hostName,
                             const std::string& pidNamespace);
// 0 for an empty text, else the four big-endian words of its MD5 digest XORed.
std::uint32_t computeTenantId(const std::string& tenantUUID);
// The text with every byte of 0x80 or above replaced by '?'.
std::string replaceNonAscii(std::string text);
// The target of /proc/self/ns/pid; empty when unreadable or longer than 30 bytes.
std::string readPidNamespace();

class AgentImpl : private boost::noncopyable {
public:
    // Called by the agent constructor only, after the libcurl initialisation.
    AgentImpl(const char* name, std::int32_t agentType, Agent& agent, const AgentSettings& settings);
    ~AgentImpl();

    // Fixed by the constructor; any thread.
    Agent* getAgent();
    apr_pool_t* getPool() { return pool_.get(); }
    const AgentSettings& getSettings() const { return settings_; }
    util::FlagRegistry& getFlagRegistry() { return flagRegistry_; }
    util::AgentLog* getLog() const { return log_.get(); }
    const std::string& getName() const { return name_; }
    std::int32_t getAgentType() const { return agentType_; }
    std::int64_t getStartTimeMillis() const { return startTimeMillis_; }
    std::uint32_t getInjectionMode() const { return injectionMode_; }
    // The technology name of the agent type ("nodejs" for 11).
    const char* getAgentTechnologyName() const;
    // Filled by the constructor; again by computeProcessGroupId.
    const processgroupid::ProcessGroupIdResult& getProcessGroupIdData() const { return processGroupIdData_.get(); }
    // Installs the process-group library's log callbacks, then fills the block
    // (from the in-process store or computed) or zeroes it. Host's thread.
    void computeProcessGroupId();

    // Identity completed by set-up (host's thread, before the agent's threads
    // start); the getters serve any thread.
    // The agent id, tenant (UUID, id, token), process id and installer
    // version, in that order, from the configuration.
    void setUpIdentity(Configuration& configuration);
    std::uint32_t getAgentId() const { return agentId_.load(); }
    std::int32_t getProcessId() const { return processId_.load(); }
    const std::string& getTenant() const { return tenant_; }
    std::uint32_t getTenantId() const { return tenantId_; }
    const std::string& getTenantUUID() const { return tenantUUID_; }
    const util::Version& getInstallerVersion() const { return installerVersion_; }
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

    // The modules: the list under its lock, and the built-in modules owned here.
    // The built-in modules in registration order (the file provider in the
    // classic-product mode, else the file upload).
    std::vector<module::Module*> getBuiltInModules(bool ordwinMode) const;
    void addModule(module::Module* module) KESTROVA_EXCLUDES(moduleLock_);
    void removeModule(module::Module* module) KESTROVA_EXCLUDES(moduleLock_);
    // Empties the list: no module is called once this returns.
    void clearModules() KESTROVA_EXCLUDES(moduleLock_);
    std::vector<module::Module*> getModules() KESTROVA_EXCLUDES(moduleLock_);
    // Calls visit for every module in order, under the read side of the lock.
    template <class Visit>
    void forEachModule(Visit visit) KESTROVA_EXCLUDES(moduleLock_) {
        util::ReadLockGuard guard(moduleLock_);
        for (module::Module* module : modules_) visit(module);
    }
    // The same without the lock: in a forked child the lock word may have
    // been held by a thread of the parent at the fork, and the child has no
    // other thread.
    template <class Visit>
    void forEachModuleOfForkedChild(Visit visit) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        for (module::Module* module : modules_) visit(module);
    }
    util::ISelfMonitoring* getSelfMonitoring() const;
    module::FileUpload* getFileUpload() const { return fileUpload_.get(); }
    module::SubAgentRegistry& getSubAgentRegistry() const { return *subAgentRegistry_; }
    // After a suspension on AWS Lambda the agent identifies itself again
    // (sendIdentificationUpdate).
    void listenForSuspensions();

    // The parts; they live as long as this object.
    ServerSession& getServerSession() const { return *serverSession_; }
    ClusterInfo& getClusterInfo() const { return *clusterInfo_; }

private:
    // "[ a ][ b, c ]": each interface's addresses between brackets.
    std::string describeHostAddresses();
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

    // Identity fixed by the constructor.
    std::string name_;
    std::int32_t agentType_;
    std::int64_t startTimeMillis_;
    std::uint32_t injectionMode_ = 0;
    bool computeProcessGroupIdWanted_;
    processgroupid::OwnedResult processGroupIdData_;

    // Identity completed by set-up, on the host's thread before the agent's
    // threads start; read from any thread after.
    std::atomic<std::uint32_t> agentId_{0};
    std::atomic<std::int32_t> processId_{-1};
    std::string tenant_;
    std::uint32_t tenantId_ = 0;
    std::string tenantUUID_;
    util::Version installerVersion_;
    std::string processGroupConfigurationDirectory_;

    // Lifecycle marks.
    bool setUpDone_ = false;
    std::atomic<bool> initialized_{false};
    // The process that ran initialize (and so the agent's threads); 0 before.
    std::atomic<std::int32_t> initializeProcessId_{0};
    std::atomic<std::uint16_t> codePage_{0};

    std::unique_ptr<IAgentState> agentState_;

    // The module list: the lock guards the list only, not the modules.
    util::AtomicReadWriteLock moduleLock_;
    std::vector<module::Module*> modules_ KESTROVA_GUARDED_BY(moduleLock_);
    // The built-in modules.
    std::unique_ptr<module::AgentSuspensionDetection> suspensionDetection_;
    std::unique_ptr<module::SelfMonitoring> selfMonitoring_;
    std::unique_ptr<module::Module> fileProvider_;
    std::unique_ptr<module::FileUpload> fileUpload_;
    std::unique_ptr<module::Module> supportArchiveUpload_;
    std::unique_ptr<module::SubAgentRegistry> subAgentRegistry_;
    std::unique_ptr<module::Module> selfMonitoringMetrics_;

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
