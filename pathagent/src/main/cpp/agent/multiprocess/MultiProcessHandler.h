// Splits a clustered application into one MASTER (the process that made the
// handler, and every process whose fork returned as parent), WORKERs (its
// other children) and one COMPANION that it forks itself and that alone
// talks to the server. Owns the shared-memory blocks made before the fork,
// the cluster socket's two ends, the companion process, the companion's
// command receivers and workers' metrics module, and the worker's command
// queue, proxies and polling tasks; workers set up lazily on their first use of
// the correlation. Owned by the path agent. Lifecycle calls run on the host's
// thread, the fork hooks on the forking thread, initializeWorker on any
// tracing thread, onStartPath on every thread that starts a path.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/multiprocess/CmdAddMethod.h"
#include "agent/multiprocess/CmdPutString.h"
#include "agent/multiprocess/CmdRegisterInstrumentedMethod.h"
#include "agent/multiprocess/CmdSendMetrics.h"
#include "agent/multiprocess/CmdSendSubPath.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/SocketCompanionReceiver.h"
#include "agent/multiprocess/SocketWorkerEventSender.h"
#include "agent/multiprocess/WorkerPeriodicallyTask.h"
#include "agent/multiprocess/genericmetrics/WorkerPeriodicTask.h"
#include "correlation/ICorrelationEventNotification.h"
#include "correlation/sampling/SamplingRefresher.h"
#include "util/FlagRegistry.h"
#include "util/OccurrenceThrottle.h"
#include "util/StdMutex.h"

namespace correlation {
class SharedSamplingBlock;
}

namespace util {
class IStringCache;
class IStringCacheState;
}  // namespace util

namespace agent {

namespace configuration {
class RuntimeConfiguration;
}

class Agent;
class PathAgent;
class PreemptiveResolutionHandler;
class SubPathMessageProcessor;

namespace multiprocess {

class CompanionEventReceiverBase;
class CompanionProcess;
class ICommandSender;
class RuntimeConfigurationBlock;
class SharedMemoryBlock;
class SharedStringCacheState;
class WorkerEventQueue;
class WorkerProxyCachedStrings;
class WorkerProxyDeployedSensors;
class WorkerProxyMethodRegistry;
class WorkerProxySubPathMessageProcessor;

namespace genericmetrics {
class ReceiveWorkerMetricsToServerModule;
}

class MultiProcessHandler : public correlation::ICorrelationEventNotification, public IMultiProcessHandler {
public:
    static constexpr std::int64_t FORK_STATISTICS_INTERVAL_MILLIS = 3600000;
    // Between two generic-metrics collections of a worker.
    static constexpr std::uint64_t GENERIC_METRICS_INTERVAL_MICROS = 10000000;

    // Sets the agent's process type to MASTER and registers the receivers
    // with the companion receiver; commands get the worker's queue when the
    // worker is set up. Neither list is owned. Throws
    // util::AssertionErrorException "agent!=NULL" for a null agent.
    MultiProcessHandler(Agent* agent, std::initializer_list<CompanionEventReceiverBase*> receivers,
                        std::initializer_list<ICommandSender*> commands);
    // In a MASTER deletes the companion object first (its pipe ends close, so
    // the companion may end once the workers have). The shared blocks and the
    // queue stay for the rest of the process.
    ~MultiProcessHandler() override;
    MultiProcessHandler(const MultiProcessHandler&) = delete;
    MultiProcessHandler& operator=(const MultiProcessHandler&) = delete;

    // IMultiProcessHandler.
    [[nodiscard]] bool initialize() override;
    [[nodiscard]] bool initializeCompanion() override;
    bool runCompanionIdle() override;
    void shutdown() override;
    // True without writing before initialize.
    [[nodiscard]] bool publishRuntimeConfiguration(std::int64_t revision, const char* text,
                                                   std::size_t length) override;
    // Throws util::AssertionErrorException "companion != NULL" without a companion.
    [[nodiscard]] bool waitForCompanionInitialization(int timeoutMillis) override;
    util::AgentLog* getLog() override;
    bool isCommunicationLogged() const override { return communicationLogged_->get(); }
    bool isWorkerLogged() const override { return workerLogged_->get(); }
    bool isLifecycleLogged() const override { return lifecycleLogged_->get(); }
    bool isPathSendContextLogged() const { return pathSendContextLogged_->get(); }
    std::string processTypeText() const override;

    // The first path start of a worker starts its threads.
    void onStartPath(correlation::SensorId sensor, correlation::Ticks startTime, correlation::HLink incomingLink,
                     const correlation::ExternalPathData& data,
                     const correlation::OptionalPathData* optionalData) override;

    // Whether the shared block holds a revision other than the given one.
    bool hasNewRuntimeConfiguration(std::int64_t revision) const;
    // The shared revision and text into configuration; false without block or publication.
    [[nodiscard]] bool readRuntimeConfiguration(configuration::RuntimeConfiguration& configuration);

    // Sets a MASTER or WORKER up for tracing: its own command queue and
    // correlation engine; false (and command queueing stopped) when the
    // engine cannot be made. Throws util::AssertionErrorException
    // "sharedTagIdProvider!=NULL" in a process without the tag-id counter.
    [[nodiscard]] bool initializeWorker();
    // Once per process: host-name resolution and the sub-path sender with
    // its polling task; a failure stops command queueing.
    void startWorkerThreads();
    // Detaches the worker from the socket for good: later commands are dropped.
    void stopCommandQueueing();
    // Forks the companion once; true in the companion.
    [[nodiscard]] bool startCompanion();
    // In a MASTER: deletes the companion object (its pipe ends close).
    void releaseCompanion();

    void atfork_prepare();
    void atfork_parent();
    void atfork_child();

    // The worker proxies: what a MASTER's or WORKER's engine and sensors use
    // in place of the agent's own string cache, sub-path road, method
    // registry and deployed sensors. They forward nothing before the worker
    // is set up nor after command queueing stopped.
    WorkerProxyCachedStrings& getWorkerStringCache() const { return *workerStringCache_; }
    WorkerProxySubPathMessageProcessor& getWorkerSubPathProcessor() const { return *workerSubPathProcessor_; }
    WorkerProxyMethodRegistry& getWorkerMethodRegistry() const { return *workerMethodRegistry_; }
    WorkerProxyDeployedSensors& getWorkerDeployedSensors() const { return *workerDeployedSensors_; }
    // The companion's receiver of sub-paths (its count of dropped messages).
    const CmdSendSubPath::EventReceiver& getSubPathReceiver() const { return *sendSubPathReceiver_; }

    const std::string& getSocketName() const { return socketName_; }
    CompanionProcess* getCompanion() const { return companion_.get(); }
    // Null before the worker is set up.
    WorkerEventQueue* getEventQueue() const { return eventQueue_.load(); }
    SocketCompanionReceiver& getCompanionReceiver() { return companionReceiver_; }
    SocketWorkerEventSender& getWorkerEventSender() { return workerEventSender_; }
    correlation::SamplingRefresher& getSamplingRefresher() { return samplingRefresher_; }
    util::IStringCacheState* getStringCacheState() const;
    // The companion's module for the workers' generic metrics.
    genericmetrics::ReceiveWorkerMetricsToServerModule& getWorkerMetricsModule() const { return *workerMetricsModule_; }
    // The companion's sending of method metadata and strings ahead of the
    // sub-paths that workers forward; null outside a companion of a path agent.
    PreemptiveResolutionHandler* getPreemptiveResolution() const { return preemptiveResolution_.get(); }
    // Sends what the companion's handler queued; called on the receiver
    // thread right before a forwarded sub-path goes to the dispatcher.
    // Nothing without handler; failures are logged, never thrown.
    void sendPreemptiveResolution();
    std::int32_t getForkCount() const { return forkCount_; }

private:
    [[nodiscard]] bool initializeWorkerInternal();
    void debug(bool enabled, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    Agent* agent_;
    PathAgent* pathAgent_;
    // Shared memory: made by initialize, kept for the rest of the process.
    std::unique_ptr<RuntimeConfigurationBlock> runtimeConfigurationBlock_;
    std::unique_ptr<SharedStringCacheState> stringCacheState_;
    std::shared_ptr<SharedMemoryBlock> samplingMemory_;
    correlation::SharedSamplingBlock* samplingBlock_;
    // The tag-id counter: the MASTER's and its workers', never the companion's.
    std::shared_ptr<SharedMemoryBlock> tagIdMemory_;
    correlation::SamplingRefresher samplingRefresher_;
    std::int32_t forkCount_;
    std::atomic<std::int32_t> workerThreadsStarted_;
    util::OccurrenceThrottle forkStatistics_;
    // Guards no field: one worker initialisation at a time; what it sets up is
    // published through atomics and the path agent.
    util::StdRecursiveMutex workerInitLock_;
    util::FlagRegistry::BoolHandle lifecycleLogged_;
    util::FlagRegistry::BoolHandle workerLogged_;
    util::FlagRegistry::BoolHandle communicationLogged_;
    util::FlagRegistry::BoolHandle pathSendContextLogged_;
    std::string socketName_;
    SocketCompanionReceiver companionReceiver_;
    SocketWorkerEventSender workerEventSender_;
    // The proxies stay for the rest of the process: a worker's engine keeps using them.
    std::unique_ptr<WorkerProxyCachedStrings> workerStringCache_;
    std::unique_ptr<WorkerProxySubPathMessageProcessor> workerSubPathProcessor_;
    std::unique_ptr<WorkerProxyMethodRegistry> workerMethodRegistry_;
    std::unique_ptr<WorkerProxyDeployedSensors> workerDeployedSensors_;
    // The companion's command receivers; their targets are set by initializeCompanion.
    std::unique_ptr<CmdPutString::EventReceiver> putStringReceiver_;
    std::unique_ptr<CmdSendSubPath::EventReceiver> sendSubPathReceiver_;
    std::unique_ptr<CmdAddMethod::EventReceiver> addMethodReceiver_;
    std::unique_ptr<CmdRegisterInstrumentedMethod::EventReceiver> registerInstrumentedMethodReceiver_;
    CmdSendMetrics::EventReceiver sendMetricsReceiver_;
    // Entered in the agent's module list by initialize.
    std::unique_ptr<genericmetrics::ReceiveWorkerMetricsToServerModule> workerMetricsModule_;
    std::atomic<WorkerEventQueue*> eventQueue_;
    WorkerPeriodicallyTask workerTask_;
    genericmetrics::WorkerPeriodicTask genericMetricsTask_;
    std::unique_ptr<CompanionProcess> companion_;
    std::vector<ICommandSender*> commandSenders_;
    std::unique_ptr<PreemptiveResolutionHandler> preemptiveResolution_;
};

}  // namespace multiprocess
}  // namespace agent
