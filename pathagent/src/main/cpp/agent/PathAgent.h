// The tracing agent: an agent that owns the correlation engine and what feeds
// and drains it (correlation state, host-name resolver, sub-path sender
// thread and message processor, method registry, deployed sensors, sensor
// configuration, process-group technologies and custom properties). The technology's agent
// derives from it and overrides the hooks below. Constructed, initialised,
// shut down and destroyed on the host's thread; getCorrelation,
// requireCorrelation, getMethodRegistry, getDeployedSensors,
// getSensorConfiguration and addProcessGroupTechnology may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "agent/Agent.h"
#include "agent/DefaultSubPathMessageProcessor.h"
#include "agent/SensorConfiguration.h"
#include "agent/customprops/CustomPropertiesMsgBuilder.h"
#include "agent/customprops/ProcessGroupTechnology.h"
#include "agent/multiprocess/IMetricsContributor.h"
#include "agent/multiprocess/genericmetrics/IPeriodicMetricsProvider.h"
#include "correlation/CorrelationStartupConfig.h"
#include "instrumentation/core/DeployedSensors.h"
#include "instrumentation/core/MethodRegistry.h"
#include "util/FlagRegistry.h"
#include "util/PublishedPointer.h"
#include "util/SpinLock.h"
#include "util/StdMutex.h"
#include "util/ThreadAnnotations.h"

namespace correlation {
class ICorrelationEventNotification;
class ITagIdProvider;
class SharedSamplingBlock;
class AttachmentPool;
class AutosensorStatistics;
class Correlation;
class CorrelationState;
class IHostnameResolving;
class SharedCorrelationState;
class StatisticsCollector;
}  // namespace correlation

struct Customprops__CustomProperties;

namespace agent {

namespace configuration {
struct RevisionedJson;
}

class HostnameResolver;
class IPollingTask;
class SubPathSender;
class SubPathMessageProcessor;

namespace multiprocess {
class MultiProcessHandler;
namespace genericmetrics {
class SingleProcessModule;
}
}  // namespace multiprocess

namespace module {
class OsiInfoModule;
class PerformanceMetrics;
}  // namespace module

namespace supportalert {
class SingleProcessMemoryDumpHandler;
}

class PathAgent : public Agent,
                  public multiprocess::IMetricsContributor,
                  public multiprocess::genericmetrics::IPeriodicMetricsProvider {
public:
    // The arguments go unchanged to the agent core. Registers the OS
    // information and the single-process generic-metrics modules when
    // standalone, then the performance metrics module. Creates no thread and
    // no shared memory.
    PathAgent(const char* name, std::int32_t agentType, const AgentSettings& settings);
    // Shuts the agent down first when initialize ran and shutdown did not.
    ~PathAgent() override;

    // Overrides of the agent core.
    // The standalone flag of the process-group id data.
    bool isStandalone() const override;
    // The core's answer and the runtime flag "pathagent.osagentcommunication.enabled" (true).
    bool isOsAgentCommunicationEnabled() const override;
    // Creates the correlation state, runs the core's initialize (which starts
    // the services through initializeBeforeModules in a DEFAULT process) and,
    // in a process that talks to the server, opens the host-agent channel,
    // registers the method-metadata request handler and starts the memory-dump
    // handling (a failure there is a warning), the deployed-sensors request
    // handler and the periodic technology and (unless standalone) tag tasks. Throws
    // util::AssertionErrorException "getDispatcher()!=NULL" when such a process has no dispatcher.
    [[nodiscard]] bool initialize() override;
    // startServices in a DEFAULT process; true without starting anything in any other.
    [[nodiscard]] bool initializeBeforeModules() override;
    // Stops the sender, lets the correlation go, deletes the sender (not in a
    // forked child) and stops a synchronous resolver.
    void onModulesShutDown(bool forkedChild) override;
    // The core's shutdown (it stops the periodic message center, which runs
    // the memory-dump handler's shutdown), then deletes the memory-dump
    // handler, except in a forked child.
    void shutdown(bool forkedChild) override;
    // Reports customSensorRevisionSum: the custom ruleset's revision, -1 without one.
    void fillConfigurationRequest(Protocols__Messages__Configuration__ConfigurationRequest* request,
                                  communication::MessageAllocator& allocator) override;
    // The core's handling; then, when the runtime configuration changed, the
    // sensor configuration re-reads it and the correlation its settings.
    void onConfigurationUpdated(std::uint32_t changed, std::int32_t source) override;
    // A multi-process handler for this agent (replacing an earlier one), with
    // no command receivers or command senders of its own yet.
    void startMultiProcessHandler() override;
    // Deletes the handler; one that a worker's correlation still reports path
    // starts to is kept for the rest of the process (its companion pipes closed).
    void stopMultiProcessHandler() override;
    multiprocess::IMultiProcessHandler* getMultiProcessHandler() override;
    // With a multi-process handler: its fork hooks. Without: the core's (a
    // child shuts its copy of the agent down).
    void onForkPrepare() override;
    void onForkParent() override;
    void onForkChild() override;

    // The heartbeat's statistics factories: over the path statistics once they
    // exist (the auto-sensor ones only with "debugEnableAutosensorStatisticsNative"),
    // else factories that report nothing.
    std::unique_ptr<communication::PathStatisticsMessageFactory> createPathStatisticsMessageFactory() override;
    std::unique_ptr<communication::AutosensorStatisticsMessageFactory> createAutosensorStatisticsMessageFactory()
        override;

    // Own hooks.
    // Requires: the correlation state exists ("correlationState!=NULL").
    virtual std::unique_ptr<correlation::AttachmentPool> createAttachmentPool();
    virtual bool isRetransformationSupported();
    // Builds the engine; a second call logs "Correlation already instantiated".
    virtual void initCorrelation();
    // In a DEFAULT process the engine is deleted (deleteCorrelationOnShutdown)
    // or let go; a forked child keeps its copy but no longer hands it out.
    virtual void shutdownCorrelation(bool forkedChild);
    // None here: logs "No Correlation AggregationRules configured.".
    virtual void registerAggregationRules();
    virtual bool isAggregationMechanismEnabled();
    // Throws util::IllegalStateException "subPathSender == NULL" when a sender exists.
    virtual void startSubPathSender();
    virtual void stopSubPathSender(bool forkedChild);
    // The c-ares resolver, or the synchronous one with its thread when the
    // flag "debugEnableAsyncHostnameResolverNative" is off. Throws
    // util::AssertionErrorException "hostnameResolver==0" when one exists.
    virtual void startHostnameResolver();
    virtual void stopHostnameResolver(bool forkedChild);
    // Opens the dispatcher's channel to the host agent when enabled; failures are logged.
    virtual void initMqTransport();
    // Serialises every sendable sub-path now, queues the messages (and the
    // OS information of a standalone agent) and flushes the dispatcher's
    // queue; nothing without dispatcher or cluster time.
    virtual void sendSubPathsSync();
    // Empty: the applicationid option becomes the default application id.
    virtual std::string getDefaultApplicationId();
    // The correlation, else what requireCorrelation does.
    virtual correlation::Correlation& getCorrelation();
    // In a MASTER or WORKER with a multi-process handler the handler's worker
    // proxies, else this agent's own registries.
    virtual instrumentation::core::IMethodRegistry& getMethodRegistry();
    virtual instrumentation::core::IDeployedSensors& getDeployedSensors();
    // This agent's own registries, which answer the server (the companion's
    // command receivers fill them).
    instrumentation::core::MethodRegistry& getOwnMethodRegistry() { return methodRegistry_; }
    instrumentation::core::DeployedSensors& getOwnDeployedSensors() { return deployedSensors_; }
    // None here: neither this agent nor the technology's keeps a custom ruleset.
    virtual const configuration::RevisionedJson* getCustomRuleset();

    // The correlation; throws agent::CorrelationNotInitializedException
    // "Correlation not yet created or already deleted" when there is none.
    correlation::Correlation& requireCorrelation();
    // Lazily sets a cluster MASTER or WORKER up through the multi-process
    // handler (its correlation, command queue); nothing once shut down, with a
    // correlation, without handler, or in a DEFAULT or COMPANION process.
    void ensureWorkerInitialized();
    bool hasCorrelation() const { return correlation_.load() != nullptr; }
    // The correlation of a cluster MASTER or WORKER: as initCorrelation, but
    // with the given string cache and tag ids, no host-name resolver, the
    // handler told of every path start and counting into the shared sampling
    // block. Throws what the engine's construction throws.
    void createWorkerCorrelation(util::IStringCache& stringCache, std::unique_ptr<correlation::ITagIdProvider> tagIds,
                                 bool master, correlation::ICorrelationEventNotification* notification,
                                 correlation::SharedSamplingBlock* samplingBlock);
    // Starts a worker's sub-path sender with the given processor and polling
    // tasks, polled in this order (null entries are skipped). Throws
    // util::IllegalStateException "subPathSender == NULL" when a sender exists.
    void startWorkerSubPathSender(SubPathMessageProcessor& processor,
                                  std::initializer_list<IPollingTask*> pollingTasks);
    // A worker follows the runtime configuration its companion published:
    // a newer revision is applied once and reported as an update from
    // source 1 (initial) or 2. False without multi-process handler.
    [[nodiscard]] bool updateRuntimeConfiguration(bool initial);
    // Null without multi-process handling.
    multiprocess::MultiProcessHandler* getConcreteMultiProcessHandler() const { return multiProcessHandler_.get(); }
    // Host-name resolution (when the enablehostnameresolution option is on),
    // correlation and sub-path sender, in this order; a failure is a severe
    // line and false.
    [[nodiscard]] bool startServices();
    // Stores a technology of the process; a new one is also sent at once (when
    // a dispatcher exists), alone in its message. Failures to send are logged:
    // the periodic task sends the entry later.
    void addProcessGroupTechnology(std::int32_t type, const std::string& name, const std::string& version);
    // All stored technologies in one message; null when none is stored.
    Customprops__CustomProperties* createProcessGroupTechnologiesMessage(communication::MessageAllocator& allocator);
    customprops::ProcessGroupTechnologies getProcessGroupTechnologies();
    const SensorConfiguration& getSensorConfiguration() const { return sensorConfiguration_; }
    customprops::CustomPropertiesMsgBuilder& getCustomPropertiesMsgBuilder() { return customPropertiesMsgBuilder_; }

    // The engine's start-up configuration from the options and runtime flags.
    correlation::CorrelationStartupConfig readDebugFlags();

    // The CPU time (nanoseconds) a cluster worker reported, for the process metrics.
    void setProcessEntry(std::int32_t processId, std::uint64_t cpuTimeNanos);
    // In the companion, what a worker's process-metrics command carried: setProcessEntry.
    void contribute(std::int32_t processId, std::uint64_t cpuTimeNanos) override;
    // The path agent has no generic metrics of its own: adds nothing.
    void collectMetrics(std::uint64_t nowMicros, multiprocess::genericmetrics::IMetricsCollector& collector) override;
    // Null unless the agent runs standalone.
    module::OsiInfoModule* getOsiInfoModule() const { return osiInfoModule_.get(); }
    module::PerformanceMetrics& getPerformanceMetrics() const { return *performanceMetrics_; }

    // The statistics blocks, made at the start of initialize (null before).
    correlation::StatisticsCollector* getPathStatistics() const { return pathStatistics_.get(); }
    correlation::AutosensorStatistics* getAutosensorStatistics() const { return autosensorStatistics_.get(); }
    // The engine's shared state, made at the start of initialize (null before).
    correlation::SharedCorrelationState* getCorrelationState() const { return correlationState_.get(); }
    // The resolver handed to the engine; null when none was started.
    correlation::IHostnameResolving* getHostnameResolver() const { return hostnameResolver_.get(); }
    // The DNS servers the c-ares resolvers started from now on ask, in c-ares'
    // list form ("127.0.0.1:5353"); empty (the start value): the system's.
    // The test build of the add-on aims them at a loopback DNS stub. Any thread.
    static void setResolverDnsServers(const std::string& servers);
    // Null before startSubPathSender and after the shutdown deleted it.
    SubPathSender* getSubPathSender() const { return subPathSender_.get(); }
    // The default of the switches that send method metadata and strings ahead
    // of the sub-paths: a standalone agent in an AWS Lambda function, or a
    // "php-cli" process (process-group type 20).
    bool preemptsByDefault() const;
    // The flag "debugLogPathSendContextNative" (false): one debug line per dispatched sub-path.
    bool isPathSendContextLogged() const { return pathSendContextLogged_->get(); }

protected:
    // The C library's vendor (processgroupid::LibcVendor); a seam for tests.
    virtual std::int32_t getLibcVendor();
    // Shuts the agent down when it was initialised and is not shutting down
    // (as an inherited copy in a fork's child). A subclass whose members the
    // agent's threads or overrides reach calls it in its own destructor, before
    // they go.
    void shutdownIfRunning() noexcept;

private:
    void createCorrelationState();
    // getMethodRegistry's choice, without bringing a worker up.
    instrumentation::core::IMethodRegistry& currentMethodRegistry();
    void buildCorrelation(bool worker, util::IStringCache& stringCache,
                          correlation::IHostnameResolving* hostnameResolver,
                          std::unique_ptr<correlation::ITagIdProvider> tagIds, bool logSettings,
                          correlation::ICorrelationEventNotification* notification,
                          correlation::SharedSamplingBlock* samplingBlock);
    void registerCustomPropertiesTasks();
    // The copy was initialised in another process (a fork's child).
    bool isInheritedCopy() const;

    // Members stand in the order they are made; they are destroyed in reverse
    // (the shutdown before that stops what uses them): keep the order. The
    // owned pointers below are set while the agent initialises, on its
    // lifecycle thread; other threads reach them through the getters.

    // The engine: published once it is whole, withdrawn under the lock
    // before it is deleted.
    // Guards no field: a configuration update holds it while it reloads the
    // engine's settings; the shutdown takes it to withdraw the view before
    // deleting the engine (the view is published on its own).
    util::StdMutex configurationUpdateLock_;
    util::PublishedPointer<correlation::Correlation> correlation_;
    // What the engine points to: owned here, must outlive it.
    std::unique_ptr<correlation::SharedCorrelationState> correlationState_;
    // In shared memory, made before any fork: workers count into them.
    std::unique_ptr<correlation::StatisticsCollector> pathStatistics_;
    std::unique_ptr<correlation::AutosensorStatistics> autosensorStatistics_;
    // Sending: the sender thread's processor and the sender that owns the thread.
    DefaultSubPathMessageProcessor subPathMessageProcessor_;
    std::unique_ptr<SubPathSender> subPathSender_;
    // Owned; the engine keeps a pointer to it, so it must outlive the engine.
    std::unique_ptr<correlation::IHostnameResolving> hostnameResolver_;
    // The resolver when it is the synchronous one (it has a thread to stop).
    HostnameResolver* synchronousResolver_;
    // Methods, sensors and sensor settings, for the agent's lifetime: the
    // server's requests and configuration update them on the dispatcher's
    // threads, each keeps itself safe for that. The engine keeps a pointer to
    // the method registry.
    instrumentation::core::MethodRegistry methodRegistry_;
    instrumentation::core::DeployedSensors deployedSensors_;
    SensorConfiguration sensorConfiguration_;
    // Technologies: added from any thread, guarded by technologiesLock_.
    util::SpinLock technologiesLock_;
    customprops::ProcessGroupTechnologies processGroupTechnologies_ KESTROVA_GUARDED_BY(technologiesLock_);
    customprops::CustomPropertiesMsgBuilder customPropertiesMsgBuilder_;
    // A flag handle: any thread reads it.
    util::FlagRegistry::BoolHandle pathSendContextLogged_;
    // Owned modules of a standalone agent, made by initialize.
    // Only in a standalone agent outside classic-product mode.
    std::unique_ptr<supportalert::SingleProcessMemoryDumpHandler> memoryDumpHandler_;
    std::unique_ptr<module::OsiInfoModule> osiInfoModule_;
    std::unique_ptr<multiprocess::genericmetrics::SingleProcessModule> singleProcessModule_;
    std::unique_ptr<module::PerformanceMetrics> performanceMetrics_;
    // Lifecycle marks: atomics any thread reads.
    std::atomic<std::int32_t> initializedInProcess_;
    std::atomic<bool> forkedChild_;
    // Owned; declared last, so it goes first: its threads use the members above.
    std::unique_ptr<multiprocess::MultiProcessHandler> multiProcessHandler_;
};

}  // namespace agent
