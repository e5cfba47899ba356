/*
 * Sets up and tears down the process roles of a forking host around state that is created before
 * the fork and inherited by the children. initialize makes the shared blocks and the socket name
 * and then forks the companion, where initializeCompanion wires the command receivers and starts
 * the receiver last. In tracing processes initializeWorker builds a queue, hands it to the proxies
 * and creates the correlation engine; the first path start then starts the threads that drain it.
 * The process type kept in the agent steers most branches, and the fork hooks update it. A failed
 * worker setup ends in stopCommandQueueing.
 */
#include "agent/multiprocess/MultiProcessHandler.h"

#include <apr_time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

#include "agent/Agent.h"
#include "agent/Configuration.h"
#include "agent/PathAgent.h"
#include "agent/PreemptiveResolutionHandler.h"
#include "agent/ProcessType.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/multiprocess/CompanionProcess.h"
#include "agent/multiprocess/ICommandSender.h"
#include "agent/multiprocess/RuntimeConfigurationBlock.h"
#include "agent/multiprocess/SharedMemoryBlock.h"
#include "agent/multiprocess/SharedStringCacheState.h"
#include "agent/multiprocess/SharedTagIdProvider.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "agent/multiprocess/WorkerProxyCachedStrings.h"
#include "agent/multiprocess/WorkerProxyDeployedSensors.h"
#include "agent/multiprocess/WorkerProxyMethodRegistry.h"
#include "agent/multiprocess/WorkerProxySubPathMessageProcessor.h"
#include "agent/multiprocess/genericmetrics/ReceiveWorkerMetricsToServerModule.h"
#include "correlation/Correlation.h"
#include "correlation/sampling/SharedSamplingBlock.h"
#include "util/AgentLog.h"
#include "util/IStringCache.h"
#include "util/LockGuard.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

namespace {
// Ample for the longest name: 9 characters of prefix, at most 11 for the pid, an underscore, at
// most 20 digits of time and the terminator make 42.
constexpr std::size_t SOCKET_NAME_BYTES = 100;
constexpr std::size_t TYPE_TEXT_BYTES = 128;
// Only text for the log line; it must agree with FORK_STATISTICS_INTERVAL_MILLIS, where 3600000 ms
// are 60 minutes.
constexpr long FORK_STATISTICS_MINUTES = 60;

// Returns its argument so that the check can stand in the constructor's initialiser list.
Agent* requireAgent(Agent* agent) {
    if (agent == nullptr) util::detail::throwAssertionError("agent!=NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return agent;
}
}  // namespace

// agent_ is the first member declared, so requireAgent throws for a null agent before the later
// initialisers dereference it. Several members receive this while the handler is still under
// construction; they may store the pointer here but must not rely on members initialised after
// them.
MultiProcessHandler::MultiProcessHandler(Agent* agent, std::initializer_list<CompanionEventReceiverBase*> receivers,
                                         std::initializer_list<ICommandSender*> commands)
    : agent_(requireAgent(agent)),
      pathAgent_(dynamic_cast<PathAgent*>(agent)),
      samplingBlock_(nullptr),
      forkCount_(0),
      workerThreadsStarted_(0),
      forkStatistics_(FORK_STATISTICS_INTERVAL_MILLIS, false),
      lifecycleLogged_(agent->getFlagRegistry().getBoolFlag("debugLogCompanionWorkerLifecycleNative", false)),
      workerLogged_(agent->getFlagRegistry().getBoolFlag("debugLogCompanionWorkerNative", false)),
      communicationLogged_(agent->getFlagRegistry().getBoolFlag("debugLogCompanionWorkerCommunicationNative", false)),
      pathSendContextLogged_(agent->getFlagRegistry().getBoolFlag("debugLogPathSendContextNative", false)),
      companionReceiver_(agent->getLog(), this),
      workerEventSender_(agent->getLog(), this),
      workerStringCache_(new WorkerProxyCachedStrings(this)),
      workerSubPathProcessor_(new WorkerProxySubPathMessageProcessor(this)),
      workerMethodRegistry_(new WorkerProxyMethodRegistry(this)),
      workerDeployedSensors_(new WorkerProxyDeployedSensors(this)),
      putStringReceiver_(new CmdPutString::EventReceiver(this)),
      sendSubPathReceiver_(new CmdSendSubPath::EventReceiver(this)),
      addMethodReceiver_(new CmdAddMethod::EventReceiver(this)),
      registerInstrumentedMethodReceiver_(new CmdRegisterInstrumentedMethod::EventReceiver(this)),
      sendMetricsReceiver_(this),
      workerMetricsModule_(new genericmetrics::ReceiveWorkerMetricsToServerModule(6, 1, this)),
      eventQueue_(nullptr),
      genericMetricsTask_(GENERIC_METRICS_INTERVAL_MICROS),
      commandSenders_(commands) {
    agent_->setProcessType(MASTER);
    for (CompanionEventReceiverBase* receiver : receivers) companionReceiver_.registerReceiver(receiver);
}

// The order matters: releaseCompanion runs first and destroys the companion object only in a
// MASTER. In other processes companion_ is still set at the end and is kept instead.
MultiProcessHandler::~MultiProcessHandler() {
    releaseCompanion();
    // A worker's correlation engine still counts into these and may still use
    // the queue's objects: they stay for the rest of the process.
    keepForProcessLifetime(std::move(runtimeConfigurationBlock_));
    keepForProcessLifetime(std::move(stringCacheState_));
    keepForProcessLifetime(std::move(workerStringCache_));
    keepForProcessLifetime(std::move(workerSubPathProcessor_));
    keepForProcessLifetime(std::move(workerMethodRegistry_));
    keepForProcessLifetime(std::move(workerDeployedSensors_));
    // The atomic holds the queue as a raw owning pointer. Exchanging it for null takes the
    // ownership out exactly once, and a later getEventQueue returns null.
    keepForProcessLifetime(std::unique_ptr<WorkerEventQueue>(eventQueue_.exchange(nullptr)));
    // The agent's module list still points to it.
    keepForProcessLifetime(std::move(workerMetricsModule_));
    // The companion's copy of the object is only dropped, never destroyed with
    // its pipes in another process' hands.
    if (companion_) keepForProcessLifetime(std::move(companion_));
}

util::AgentLog* MultiProcessHandler::getLog() { return agent_->getLog(); }

// Checks the flag before the log level, so a disabled flag costs little here. Callers still
// evaluate their arguments, processTypeText included, before the call.
void MultiProcessHandler::debug(bool enabled, const char* format, ...) const {
    util::AgentLog* log = agent_->getLog();
    if (!enabled || log == nullptr || !log->isEnabled(util::Log::LOG_DEBUG)) return;
    va_list arguments;
    va_start(arguments, format);
    log->vlog(util::Log::LOG_DEBUG, format, arguments);
    va_end(arguments);
}

// Asks for the pid and the type on each call instead of caching them, because both can differ
// after a fork.
std::string MultiProcessHandler::processTypeText() const {
    char text[TYPE_TEXT_BYTES];
    std::snprintf(text, sizeof(text), "pid(%d) processType(%s)", static_cast<int>(::getpid()),
                  getProcessTypeName(agent_->getProcessType()));
    return text;
}

util::IStringCacheState* MultiProcessHandler::getStringCacheState() const { return stringCacheState_.get(); }

// Whatever the companion must share with the workers has to exist before startCompanion forks.
// After that call the rest of the method runs in the parent and, when startCompanion returns true,
// in the companion as well.
bool MultiProcessHandler::initialize() {
    KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "MultiProcessHandler: Initializing. %s", processTypeText().c_str());
    runtimeConfigurationBlock_.reset(new RuntimeConfigurationBlock());
    stringCacheState_.reset(new SharedStringCacheState());
    samplingMemory_ = std::make_shared<SharedMemoryBlock>(sizeof(correlation::SharedSamplingBlock));
    // Constructs the block in place inside the shared mapping, so samplingBlock_ owns nothing and
    // must never be deleted. It stays valid because the mapping is kept for the rest of the
    // process.
    samplingBlock_ = new (samplingMemory_->getAddress()) correlation::SharedSamplingBlock(apr_time_now());
    keepForProcessLifetime(samplingMemory_);
    debug(isWorkerLogged(), "MultiProcessHandler: Initialized SharedMemory Instances. %s", processTypeText().c_str());
    char name[SOCKET_NAME_BYTES];
    // Pid and current time in microseconds make the name differ between hosts and between handlers
    // of one process: pid 4711 at time 99 gives wor_comp_4711_99. Both socket ends get it before
    // the fork, so parent and children agree on it without exchanging anything.
    std::snprintf(name, sizeof(name), "wor_comp_%d_%lu", static_cast<int>(::getpid()),
                  static_cast<unsigned long>(apr_time_now()));
    socketName_ = name;
    companionReceiver_.setSocketPath(socketName_);
    workerEventSender_.setSocketPath(socketName_);
    debug(isWorkerLogged(), "MultiProcessHandler: Initialized Socket Communication. %s", processTypeText().c_str());
    if (startCompanion()) agent_->setProcessType(COMPANION);
    if (agent_->getProcessType() != COMPANION) {
        // Made after the companion's fork, so the companion has no counter, while workers forked
        // later inherit this mapping and count in the same place as their parent.
        tagIdMemory_ = std::make_shared<SharedMemoryBlock>(sizeof(std::uint32_t));
        keepForProcessLifetime(tagIdMemory_);
    }
    // The companion initialises it with its other modules; elsewhere it stays idle.
    agent_->addModule(workerMetricsModule_.get());
    return true;
}

// An existing companion object means that the fork was already tried: a second call returns false
// and forks nothing, whatever became of the first.
bool MultiProcessHandler::startCompanion() {
    if (companion_) return false;
    companion_.reset(new CompanionProcess(this));
    return companion_->superviseChild();
}

void MultiProcessHandler::releaseCompanion() {
    if (agent_->getProcessType() == MASTER) companion_.reset();
}

// Each receiver gets its targets before it is registered, and start comes last, so that no command
// reaches a half-wired receiver. An exception from any step is logged and turned into false.
bool MultiProcessHandler::initializeCompanion() {
    agent_->setProcessType(COMPANION);
    KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "MultiProcessHandler: Initialize Companion. %s",
                  processTypeText().c_str());
    try {
        util::IStringCache* stringCache = agent_->getStringCache();
        // Puts the companion's cache on the shared state that the workers' proxy cache also uses,
        // so both sides work on the same state.
        if (stringCache != nullptr) stringCache->setCacheState(stringCacheState_.get());
        putStringReceiver_->setStringCache(stringCache);
        companionReceiver_.registerReceiver(putStringReceiver_.get());
        debug(isWorkerLogged(), "MultiProcessHandler: Registered putStringEventReceiver. %s",
              processTypeText().c_str());
        communication::Dispatcher* dispatcher = agent_->getDispatcher();
        if (pathAgent_ != nullptr) {
            if (samplingBlock_ != nullptr) samplingRefresher_.setSharedBlock(samplingBlock_, true, false);
            // A sub-path command without a dispatcher makes the receiver throw, so the targets
            // must be set before the first command can arrive.
            sendSubPathReceiver_->setTargets(dispatcher, &samplingRefresher_);
            companionReceiver_.registerReceiver(sendSubPathReceiver_.get());
            addMethodReceiver_->setMethodRegistry(&pathAgent_->getOwnMethodRegistry());
            companionReceiver_.registerReceiver(addMethodReceiver_.get());
            sendMetricsReceiver_.setMetricsContributor(pathAgent_);
            companionReceiver_.registerReceiver(&sendMetricsReceiver_);
            companionReceiver_.registerReceiver(workerMetricsModule_.get());
            registerInstrumentedMethodReceiver_->setDeployedSensors(&pathAgent_->getOwnDeployedSensors());
            companionReceiver_.registerReceiver(registerInstrumentedMethodReceiver_.get());
            debug(isWorkerLogged(),
                  "MultiProcessHandler: Registered sendSubPathEventReceiver/addMethodEventReceiver. %s",
                  processTypeText().c_str());
        }
        // A frame larger than the companion could ever queue for the server is refused unread.
        if (dispatcher != nullptr) {
            const std::uint64_t budget = dispatcher->getMessageAllocator().getCapacity();
            // The payload limit has 32 bits, the capacity 64. A capacity of 5368709120 would wrap
            // to 1073741824 in the cast alone; the minimum holds it at 4294967295.
            companionReceiver_.setMaxPayload(static_cast<std::uint32_t>(std::min<std::uint64_t>(budget, UINT32_MAX)));
        }
        // Before the receiver starts: the first forwarded method already counts.
        if (pathAgent_ != nullptr && !preemptiveResolution_) {
            preemptiveResolution_.reset(new PreemptiveResolutionHandler(pathAgent_));
        }
        // From here on the receiver thread uses what was set above, so further wiring belongs
        // before this line.
        companionReceiver_.start();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "MultiProcessHandler: CompanionReceiver not started: %s %s",
                      Agent::getExceptionMessage(error).c_str(), processTypeText().c_str());
        return false;
    }
    debug(isWorkerLogged(), "MultiProcessHandler: CompanionReceiver started. %s", processTypeText().c_str());
    return true;
}

// Stops the receiver only in the companion; a MASTER or WORKER writes at most a debug line.
void MultiProcessHandler::shutdown() {
    try {
        debug(isLifecycleLogged(), "MultiProcessHandler: shutdown %s", processTypeText().c_str());
        if (agent_->getProcessType() != COMPANION) return;
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "MultiProcessHandler: Stopping CompanionReceiver. %s",
                      processTypeText().c_str());
        companionReceiver_.stop();
    } catch (...) {
        // the receiver thread has ended either way
    }
}

void MultiProcessHandler::sendPreemptiveResolution() {
    if (!preemptiveResolution_) return;
    try {
        preemptiveResolution_->sendPending();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Path sending caused an exception: %s",
                      Agent::getExceptionMessage(error).c_str());
    }
}

// False tells the caller that this process is not the companion and should go on as usual; true
// comes only after runIdle has returned.
bool MultiProcessHandler::runCompanionIdle() {
    if (agent_->getProcessType() != COMPANION || !companion_) return false;
    companion_->runIdle();
    return true;
}

bool MultiProcessHandler::waitForCompanionInitialization(int timeoutMillis) {
    if (!companion_) util::detail::throwAssertionError("companion != NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    return companion_->waitForIdle(timeoutMillis);
}

// Before initialize there is no block to publish to. That counts as success, so a caller does not
// take it for a failed write.
bool MultiProcessHandler::publishRuntimeConfiguration(std::int64_t revision, const char* text, std::size_t length) {
    if (!runtimeConfigurationBlock_) return true;
    return runtimeConfigurationBlock_->publish(revision, text, length);
}

bool MultiProcessHandler::hasNewRuntimeConfiguration(std::int64_t revision) const {
    return runtimeConfigurationBlock_ && runtimeConfigurationBlock_->hasNewRevision(revision);
}

bool MultiProcessHandler::readRuntimeConfiguration(configuration::RuntimeConfiguration& configuration) {
    return runtimeConfigurationBlock_ && runtimeConfigurationBlock_->read(configuration);
}

// Only logs. The three hooks print the same fields, so the lines of one fork can be matched by
// pid, parent pid and count.
void MultiProcessHandler::atfork_prepare() {
    debug(isWorkerLogged(),
          "MultiProcessHandler::atfork_prepare handled for Process(%d), ParentProcess(%d), forkCount(%i)",
          static_cast<int>(::getpid()), static_cast<int>(::getppid()), forkCount_);
}

// Only the parent counts. Around the third fork it goes from 2 to 3, while the child keeps the 2
// it inherited.
void MultiProcessHandler::atfork_parent() {
    debug(isWorkerLogged(),
          "MultiProcessHandler::atfork_parent handled for Process(%d), ParentProcess(%d), forkCount(%i)",
          static_cast<int>(::getpid()), static_cast<int>(::getppid()), forkCount_);
    ++forkCount_;
    const std::int32_t type = agent_->getProcessType();
    // A WORKER that forks has children of its own and so becomes a MASTER from then on.
    if (type != MASTER) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Resetting process type from %s to %s. Parent pid: %d",
                      getProcessTypeName(type), getProcessTypeName(MASTER), static_cast<int>(::getppid()));
        agent_->setProcessType(MASTER);
    }
    if (forkStatistics_.check(false)) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "MultiProcessHandler: %lu processes forked since %ld minutes.",
                      static_cast<unsigned long>(forkStatistics_.getLastCount()), FORK_STATISTICS_MINUTES);
    }
}

void MultiProcessHandler::atfork_child() {
    debug(isWorkerLogged(),
          "MultiProcessHandler::atfork_child handled for Process(%d), ParentProcess(%d), forkCount(%i)",
          static_cast<int>(::getpid()), static_cast<int>(::getppid()), forkCount_);
    // A child forked by the companion keeps the type COMPANION; any other child becomes a WORKER,
    // whether its parent was a MASTER or a WORKER.
    if (agent_->getProcessType() != COMPANION) agent_->setProcessType(WORKER);
}

// Keeps the clean-up outside the internal method, so that stopCommandQueueing runs after
// workerInitLock_ has been released.
bool MultiProcessHandler::initializeWorker() {
    const bool initialized = initializeWorkerInternal();
    if (!initialized) stopCommandQueueing();
    return initialized;
}

bool MultiProcessHandler::initializeWorkerInternal() {
    // Threads that race for the first use wait here. Once the winner has created the engine, the
    // others find it in the check below and return true without building a second queue.
    util::LockGuard guard(workerInitLock_);
    if (pathAgent_ != nullptr && pathAgent_->hasCorrelation()) {
        debug(isLifecycleLogged(), "MultiProcessHandler: Correlation already initialized by another thread. %s",
              processTypeText().c_str());
        return true;
    }
    // This process follows its companion's runtime configuration: the option
    // changes were logged there.
    agent_->getConfiguration().setOptionChangesLoggedAtInfo(false);
    debug(isLifecycleLogged(), "MultiProcessHandler: Initialize Worker. %s", processTypeText().c_str());
    workerEventSender_.reset();
    debug(isWorkerLogged(), "MultiProcessHandler: Reset Socket Communication. %s", processTypeText().c_str());
    std::unique_ptr<WorkerEventQueue> queue(new WorkerEventQueue());
    // The queue gets its sender before the exchange publishes it, so a thread that loads
    // eventQueue_ never sees a queue that has yet to be connected.
    queue->setSender(&workerEventSender_);
    // An earlier queue (from before a fork) may still be referred to: it stays.
    keepForProcessLifetime(std::unique_ptr<WorkerEventQueue>(eventQueue_.exchange(queue.get())));
    // Gives up the unique_ptr's ownership, as eventQueue_ now holds the queue. The proxies and
    // command senders below only borrow it.
    WorkerEventQueue* current = queue.release();
    // The sub-path processor is left out here: it gets the queue in startWorkerThreads, right
    // before the sender thread that uses it.
    workerMethodRegistry_->setCommandQueue(current);
    workerDeployedSensors_->setCommandQueue(current);
    workerStringCache_->setCacheState(stringCacheState_.get());
    workerStringCache_->setCommandQueue(current);
    for (ICommandSender* sender : commandSenders_) sender->setCommandQueue(current);
    debug(isWorkerLogged(), "MultiProcessHandler: Attached Communication/Proxy Objects. %s", processTypeText().c_str());
    if (pathAgent_ != nullptr) {
        // The counter is missing in the companion and before initialize. Without it tag ids could
        // not be unique across the processes, so this throws instead of returning false.
        if (!tagIdMemory_) {
            util::detail::throwAssertionError("sharedTagIdProvider!=NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
        }
        try {
            std::unique_ptr<correlation::ITagIdProvider> tagIds(
                new SharedTagIdProvider(static_cast<std::uint32_t*>(tagIdMemory_->getAddress())));
            // Comes last because hasCorrelation is what other threads test: once the engine
            // exists, queue and proxies are already attached. Passing this subscribes the handler
            // to the engine's events, which is how onStartPath gets called.
            pathAgent_->createWorkerCorrelation(*workerStringCache_, std::move(tagIds),
                                                agent_->getProcessType() == MASTER, this, samplingBlock_);
        } catch (const std::exception& error) {
            KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Unable to initialize correlation: %s",
                          Agent::getExceptionMessage(error).c_str());
            // Makes initializeWorker detach the queue and proxies that were attached above.
            return false;
        }
    }
    debug(isWorkerLogged(), "MultiProcessHandler: Initialized correlation. %s", processTypeText().c_str());
    return true;
}

// Runs for every path, so it must stay cheap; after the first call startWorkerThreads returns on a
// single atomic load.
void MultiProcessHandler::onStartPath(correlation::SensorId, correlation::Ticks, correlation::HLink,
                                      const correlation::ExternalPathData&, const correlation::OptionalPathData*) {
    startWorkerThreads();
}

void MultiProcessHandler::startWorkerThreads() {
    // The plain load spares later paths the atomic write. If two threads both load 0, the exchange
    // returns 0 to one, which goes on, and 1 to the other, which returns. The flag is never set
    // back, so a failed start is not tried again.
    if (workerThreadsStarted_.load() == 1 || workerThreadsStarted_.exchange(1) == 1) return;
    debug(isWorkerLogged(), "MultiProcessHandler: Start Worker threads. %s", processTypeText().c_str());
    if (pathAgent_ == nullptr) return;
    if (agent_->getConfiguration().isEnableHostnameResolution()) {
        try {
            // The resolver must be started before it is handed to the engine.
            pathAgent_->startHostnameResolver();
            pathAgent_->getCorrelation().setHostnameResolver(pathAgent_->getHostnameResolver());
        } catch (const std::exception&) {
            KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Unable to start hostname resolution thread. %s",
                          processTypeText().c_str());
            stopCommandQueueing();
            // Leaves before the sub-path sender is started: with command queueing stopped, it
            // could forward nothing.
            return;
        }
    }
    try {
        // Both tasks and the processor get their targets before the sender thread starts. On the
        // way through onStartPath the queue is already there, because it is published before the
        // engine is created.
        workerTask_.setTargets(pathAgent_, eventQueue_.load(), this);
        genericMetricsTask_.setTargets(eventQueue_.load(), pathAgent_);
        workerSubPathProcessor_->setCommandQueue(eventQueue_.load());
        pathAgent_->startWorkerSubPathSender(*workerSubPathProcessor_, {&workerTask_, &genericMetricsTask_});
    } catch (const std::exception&) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Unable to start sub-path sender thread. %s",
                      processTypeText().c_str());
        stopCommandQueueing();
    }
}

// Detaches the queue but does not delete it, as other threads may still hold the pointer. The null
// check covers a call before any queue was made.
void MultiProcessHandler::stopCommandQueueing() {
    WorkerEventQueue* queue = eventQueue_.load();
    if (queue != nullptr) queue->setSender(nullptr);
    workerMethodRegistry_->setCommandQueue(nullptr);
    workerStringCache_->setCommandQueue(nullptr);
    workerSubPathProcessor_->setCommandQueue(nullptr);
    for (ICommandSender* sender : commandSenders_) sender->setCommandQueue(nullptr);
    KESTROVA_LOGF(getLog(), util::Log::LOG_INFO,
                  "Stop command queueing of Worker/Agent stopped because of resource problems. %s",
                  processTypeText().c_str());
}

}  // namespace multiprocess
}  // namespace agent
