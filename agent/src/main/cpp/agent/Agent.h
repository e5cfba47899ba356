// The agent object: one per monitored process, created by the technology's
// agent that derives from it. It owns the private state (log, flags, modules,
// agent state, cluster time, dispatcher), keeps the process-wide agent list
// and fork handlers, and runs the lifecycle setUp, initialize, shutdown, each
// with hooks that derived agents override. Constructed, set up, initialised,
// shut down and destroyed on the host's thread; the getters may be called
// from any thread.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "agent/AgentType.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/IAgent.h"
#include "agent/communication/IServerIdProvider.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "util/AgentLog.h"
#include "util/IAgentStateProvider.h"
#include "util/TimeProvider.h"
#include "util/Version.h"

struct ProtobufCMessage;
struct Protocols__Messages__InitialSetupRequest;
struct Protocols__Messages__Configuration__AgentState;
struct Protocols__Messages__Configuration__ConfigurationRequest;

namespace util {
class ISelfMonitoring;
class IStringCache;
class OsApi;
class Properties;
class TaskExecutor;
}  // namespace util

namespace technology {
namespace shared {
class Environment;
}
}  // namespace technology

namespace agent {

struct AgentSettings;
class AgentStateHandler;
class Configuration;
class IAgentState;
class IClusterRuntimeInfoContainer;
struct SupportAlertContext;
class TimerFactory;

namespace communication {
class BaseMessageContext;
class AutosensorStatisticsMessageFactory;
class Dispatcher;
class IdentificationMessageFactory;
class MessageAllocator;
class PathStatisticsMessageFactory;
class PeriodicMessageCenter;
}  // namespace communication

namespace configuration {
class ConfigFromServer;
}

namespace module {
class FileUpload;
class Module;
}  // namespace module

namespace multiprocess {
class IMultiProcessHandler;
}

namespace impl {
class AgentImpl;
}

// The lifecycle and the virtual hooks it calls, in order (PathAgent: P,
// NodeAgent: N, which derives from PathAgent, override the hook; an override
// calls the base's at the point its own comment says):
//   construct      Agent (built-in modules), P (its modules), N (options through
//                  getConfiguration -> createConfiguration N, its modules)
//   setUp N        getConfiguration, createAgentStateHandler (usesServerConnection),
//                  getProcessGroupConfigurationDir, the server configuration store
//                  loaded (onConfigurationUpdated P N), onConfigFromServerCreated,
//                  loadClusterRuntimeInfo (onSensorConfigurationUpdated,
//                  onClusterRuntimeInfoUpdated), recalculateProcessGroupId (debug
//                  flag), getHostName, getSupportAlertContext
//   initialize P N setUp + logAgentInfo unless set up, startMultiProcessHandler P
//                  (multi-process setting); communicating processes only:
//                  getStringCacheSize, createTimerFactory, createIdentification/
//                  PathStatistics P/AutosensorStatistics P MessageFactory,
//                  isOsAgentCommunicationEnabled P, onCommunicationStarted,
//                  initializeBeforeModules P, modules' initialize, onModulesInitialized
//   dispatcher thread, once connected: fillInitialSetupRequest
//                  (fillConfigurationRequest P), handleInitialSetupResponse
//                  (applyConfigurationResponse, onConfigurationUpdated P N),
//                  onInitialSetupDone; periodically fillAgentState
//   shutdown P N   once: onShutdownStarted, modules' shutdown, onModulesShutDown P,
//                  communication stopped, getMultiProcessHandler P ->shutdown,
//                  stopMultiProcessHandler P
//   fork           onForkPrepare P, onForkParent P, onForkChild P (the base's: shutdown(true))
//   terminateIfRequested: getMultiProcessHandler P, shutdown, _exit
//   any time after setUp: onActiveStateChanged (agent state handler), and the
//                  periodic requests' fillConfigurationRequest P,
//                  applyConfigurationResponse, onConfigurationUpdated P N
// Also overridden: isStandalone P, getAgentLibraryPath N, createAttachmentPool N
// and registerAggregationRules N (PathAgent's own hooks).
class Agent : public IAgent,
              public communication::IServerIdProvider,
              public util::IAgentStateProvider,
              private boost::noncopyable {
public:
    // name: shown in the start-up banner and support alerts ("NodeAgent").
    // agentType: an agent::AgentType number. Throws util::CurlException when
    // libcurl cannot be initialised, util::AprException when shared memory
    // cannot be created.
    Agent(const char* name, std::int32_t agentType, const AgentSettings& settings);
    ~Agent() override;

    // Virtual operations, in the order of the agent's interface.
    util::AgentLog* getLog() override;
    util::FlagRegistry& getFlagRegistry() override;
    // Null before setUp.
    util::TimeProvider* getTimeProvider() override;
    // The self-monitoring module; null once the agent is being destroyed.
    util::ISelfMonitoring* getSelfMonitoring() override;
    // 0 before setUp.
    std::int32_t getAgentId() const override;
    virtual std::uint32_t getTenantId() const;
    std::string getTenantUUID() const override;
    // The tenant token, or the tenant UUID when the token is empty.
    std::string getTenant() const override;
    ClusterTimeProvider* getClusterTimeProvider() override;
    // Set by initialize; 0 before.
    std::uint16_t getCodePage() const override;
    // "unknown" when the host name cannot be had.
    std::string getHostName() const override;
    util::Version getAgentVersion() const override;
    // Null before initialize and in MASTER and WORKER processes.
    virtual communication::Dispatcher* getDispatcher();
    // Created with createConfiguration on first use.
    Configuration& getConfiguration() override;
    virtual apr_pool_t* getPool();
    AgentType getAgentType() const override;
    apr_int32_t getAnyServerID() override;
    apr_int32_t getClusterID() override;
    bool isStandalone() const override;
    bool isActive() override;
    bool hasClusterTime() override;
    bool startedWithoutServer() override;
    std::int32_t getAgentState() const override;
    // The dispatcher's queue at 80 % or its message allocator at 50 % or more.
    bool isCommunicationOverloaded() override;
    boost::shared_ptr<util::consumption::Handler> getConsumptionHandler() override;
    virtual std::int64_t getOsiTechnologyIndex();
    bool isOsAgentCommunicationEnabled() const override;
    virtual void setUp();
    [[nodiscard]] virtual bool initialize();
    [[nodiscard]] virtual bool onCommunicationStarted();
    [[nodiscard]] virtual bool initializeBeforeModules();
    [[nodiscard]] virtual bool onModulesInitialized();
    virtual void onShutdownStarted(bool forkedChild);
    virtual void onModulesShutDown(bool forkedChild);
    virtual void recalculateProcessGroupId();
    // Only the first call shuts down; later ones (an exit hook after the
    // explicit shutdown) return at once.
    virtual void shutdown(bool forkedChild);
    // The string cache shared with the server; null before initialize and in a
    // process that does not communicate.
    util::IStringCache* getStringCache();
    // The stringcachesize option; 5120 while no configuration exists.
    virtual std::uint64_t getStringCacheSize();
    virtual bool usesServerConnection();
    // The start-up information block; nothing when the log does not admit
    // info lines. Secrets never reach it.
    virtual void logAgentInfo();
    // Loads the agent library once more and never closes it, so that it stays
    // in the process; failures are logged.
    virtual void pinAgentLibrary();
    virtual std::unique_ptr<Configuration> createConfiguration();
    virtual void onForkPrepare();
    virtual void onForkParent();
    // Without a multi-process handler the child's copy of the agent shuts down.
    virtual void onForkChild();
    virtual void fillInitialSetupRequest(Protocols__Messages__InitialSetupRequest* request,
                                         communication::MessageAllocator& allocator);
    virtual void onMessageAllocated(ProtobufCMessage* message, communication::MessageAllocator& allocator);
    // context: a protocols.messages.InitialSetupResponse.
    virtual void handleInitialSetupResponse(const communication::BaseMessageContext& context);
    // status 0 success, 1 failure, 2 certificate failure, or the URL check's status.
    virtual void onInitialSetupDone(std::int32_t status, const std::string& errorText);
    virtual void fillAgentState(Protocols__Messages__Configuration__AgentState* state);
    // After every cluster runtime info update, with the collectors by priority.
    virtual void onClusterRuntimeInfoUpdated(
        const std::map<std::int32_t, std::list<std::vector<std::string>>>& collectors);
    // The path of the agent library, cut to the buffer; always 0.
    virtual std::int32_t getAgentLibraryPath(char* buffer, std::size_t size);
    virtual void onActiveStateChanged(bool active);
    // Creates the multi-process handler (none here: a tracing agent makes it).
    virtual void startMultiProcessHandler();
    // Deletes the multi-process handler.
    virtual void stopMultiProcessHandler();
    // Null while no multi-process handler exists.
    virtual multiprocess::IMultiProcessHandler* getMultiProcessHandler();
    // In the companion of a cluster: parks the calling thread until the
    // companion is to end, then shuts the agent down and ends the process with
    // status 0. Returns at once in every other process.
    virtual void terminateIfRequested();
    virtual void fillConfigurationRequest(Protocols__Messages__Configuration__ConfigurationRequest* request,
                                          communication::MessageAllocator& allocator);
    // The agent's own parts of a configuration response; source: a
    // configuration::ConfigFromServer::Source. Returns the parts that changed
    // (ConfigFromServer::Changed bits); the base agent applies none.
    virtual std::uint32_t applyConfigurationResponse(const communication::BaseMessageContext& context,
                                                     std::int32_t source);
    // The change callback of the server's configuration, after every load and
    // every response: takes the agent-enabled flag into the agent state.
    virtual void onConfigurationUpdated(std::uint32_t changed, std::int32_t source);
    virtual void onConfigFromServerCreated();
    // New factories of the heartbeat's statistics (none by default).
    virtual std::unique_ptr<communication::PathStatisticsMessageFactory> createPathStatisticsMessageFactory();
    virtual std::unique_ptr<communication::AutosensorStatisticsMessageFactory>
    createAutosensorStatisticsMessageFactory();
    // A new StandardTimerFactory for this agent.
    virtual std::unique_ptr<TimerFactory> createTimerFactory();
    // A new StandardIdentificationMessageFactory for this agent.
    virtual std::unique_ptr<communication::IdentificationMessageFactory> createIdentificationMessageFactory();
    virtual void onSensorConfigurationUpdated(const std::vector<std::int32_t>& serverIds, std::int32_t clusterId);
    virtual IClusterRuntimeInfoContainer* getClusterRuntimeInfoContainer();
    virtual std::string getHostGroup();

    // Appends a module after those registered before. Throws
    // util::IllegalArgumentException "module != NULL" for null.
    // Requires: the module lives until it is removed or the agent is destroyed.
    void addModule(module::Module* module);
    // Takes the module off the list; once this returns, the agent calls it no
    // more (a shutdown running meanwhile has finished with it). An owner that
    // destroys a module before the agent removes it first.
    void removeModule(module::Module* module);
    // The registered modules, in order; a copy.
    std::vector<module::Module*> getModules();
    // Requires: the private state exists ("pimpl!=0").
    const AgentSettings& getAgentSettings() const;
    void setProcessType(std::int32_t processType);
    std::int32_t getProcessType() const;
    bool isShuttingDown() const;
    // A new protocols.messages.ShutdownMessage in the allocator, after
    // onMessageAllocated; the caller owns it. Throws
    // OutOfMessageBuffersException "out of message buffers".
    ProtobufCMessage* allocateMessage(communication::MessageAllocator& allocator) override;
    // The overload rule: queue fill at 80 % or allocator use at 50 % or more.
    static bool isOverloaded(double queuePercent, std::uint64_t allocatorUsed, std::uint64_t allocatorCapacity);
    // The message of a util::BaseException without location and stack trace,
    // what() of any other exception.
    static std::string getExceptionMessage(const std::exception& error);

    // Identity accessors.
    const processgroupid::ProcessGroupIdResult& getProcessGroupIdData() const;
    std::uint64_t getOsiId() const;
    std::uint64_t getProcessGroupId() const;
    std::uint64_t getProcessGroupNodeId() const;
    std::uint64_t getProcessGroupInstanceId() const;
    std::int32_t getProcessGroupIdNumber() const;
    std::string getProcessGroupIdText() const;
    util::Version getInstallerVersion() const;
    util::TaskExecutor& getTaskExecutor();
    boost::shared_ptr<util::OsApi> getOsApi();
    bool isOrdwinMode() const;
    // The file request dispatch module, in the classic-product mode too.
    module::FileUpload* getFileUpload();
    // -1 before setUp.
    std::int32_t getProcessId() const;
    // 0 unknown, 1 auto injected, 2 manually injected.
    std::uint32_t getInjectionMode() const;
    std::int64_t getStartTimeMillis() const;
    // The overridehostname option, else HOST_ID (prefixed), else the Cloud
    // Foundry application name and instance, else the host name.
    std::string getHostId();
    std::unique_ptr<SupportAlertContext> getSupportAlertContext();
    const std::uint8_t* getLibraryDigest() const { return libraryDigest_; }

    // Requires: initialize created the center ("pimpl->periodicMessageCenter != nullptr").
    communication::PeriodicMessageCenter& getPeriodicMessageCenter();
    // Registers the server configuration's periodic request (communicating
    // processes only). Requires: the dispatcher exists ("getDispatcher() != NULL").
    void setUpConfiguration(bool flag);
    // The per-process-group configuration directory; creates it and copies
    // the default files into it on every call.
    std::string getProcessGroupConfigurationDir();
    // Applies the cached cluster runtime info of the process group, if any
    // (not in the OS agent); a missing or broken cache is an info line.
    void loadClusterRuntimeInfo();
    // The collectors that accept memory dumps, by collector id; a copy.
    std::map<std::int32_t, std::vector<std::string>> getDumpSupportingCollectors();
    // Creates or replaces the agent state handler.
    void createAgentStateHandler();
    // The configuration's default runtime directory ("/runtime/default/").
    std::string getDefaultRuntimeDirectory();
    // The agent properties sent in the identification.
    util::Properties* getAgentProperties();
    // The description of the monitored process, created on the first call
    // and kept for the agent's lifetime. Its users take turns (it has no lock).
    technology::shared::Environment& getEnvironment();
    // The store of server-sent configuration; null before setUp.
    configuration::ConfigFromServer* getConfigFromServer();

    // The private state, for tests.
    impl::AgentImpl& getImplForTest() const { return getImpl(); }

protected:
    // Requires: the private state exists ("pimpl!=0").
    impl::AgentImpl& getImpl() const;

private:
    std::atomic<bool> shuttingDown_;
    std::unique_ptr<impl::AgentImpl> impl_;
    std::atomic<std::int32_t> processType_;
    std::uint8_t libraryDigest_[16];
};

// Copies defaultDirectory + defaultName to targetDirectory + targetName
// (mode 0664) unless the target is readable or the source is not; failures
// are logged as warnings.
void copyDefaultConfigurationFile(util::Log* log, apr_pool_t* pool, const std::string& defaultDirectory,
                                  const std::string& targetDirectory, const std::string& defaultName,
                                  const std::string& targetName);

// The process-wide fork handlers: each calls the matching hook of every live
// agent, in construction order.
void atforkPrepare();
void atforkParent();
void atforkChild();
// The number of live agents in the process list; for tests.
std::size_t getLiveAgentCount();
// Whether the fork handlers are installed; for tests.
bool areForkHandlersInstalled();

}  // namespace agent
