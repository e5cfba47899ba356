/*
 * Runs the agent core with a correlation engine on top of it, together with the hostname resolver
 * and the sub-path sender that serve the engine. A DEFAULT process starts resolver, engine and
 * sender in that order before its modules and stops them in reverse; a master or worker asks the
 * multi-process handler to set it up when the engine is first required. One member both owns the
 * engine and publishes it: callers see it through load() only between publish and withdraw. Forks
 * shape the teardown: a child keeps objects whose locks or threads belonged to its parent until
 * exit instead of destroying them.
 */
#include "agent/PathAgent.h"

#include <apr_time.h>

#include <unistd.h>

#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/AgentSettings.h"
#include "agent/Configuration.h"
#include "agent/CorrelationAutosensorStatisticsMessageFactory.h"
#include "agent/CorrelationNotInitializedException.h"
#include "agent/CorrelationPathStatisticsMessageFactory.h"
#include "agent/CorrelationTimeProvider.h"
#include "agent/HostnameResolver.h"
#include "agent/HostnameResolverAsync.h"
#include "agent/PeriodicCustomPropertiesTask.h"
#include "agent/ProcessType.h"
#include "agent/SubPathSender.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/configuration/RevisionedJson.h"
#include "agent/configuration/RuntimeConfiguration.h"
#include "agent/module/OsiInfoModule.h"
#include "agent/module/PerformanceMetrics.h"
#include "agent/multiprocess/MultiProcessHandler.h"
#include "agent/multiprocess/SharedMemoryBlock.h"
#include "agent/multiprocess/WorkerProxyDeployedSensors.h"
#include "agent/multiprocess/WorkerProxyMethodRegistry.h"
#include "agent/multiprocess/genericmetrics/SingleProcessModule.h"
#include "agent/supportalert/MemoryDumpHandling.h"
#include "correlation/AtomicTagIdProvider.h"
#include "correlation/AttachmentPool.h"
#include "correlation/AutosensorStatistics.h"
#include "correlation/Correlation.h"
#include "correlation/CorrelationRuntimeConfig.h"
#include "correlation/SharedCorrelationState.h"
#include "correlation/StatisticsCollector.h"
#include "correlation/SyncSubPathMessageProcessor.h"
#include "correlation/sampling/SamplingController.h"
#include "customprops.pb-c.h"
#include "processgroupid/LibcVendor.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "technologies.pb-c.h"
#include "topology.pb-c.h"
#include "util/AprException.h"
#include "util/AssertionErrorException.h"
#include "util/FormatDuration.h"
#include "util/IllegalStateException.h"
#include "util/KeepUntilExit.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/StdMutex.h"
#include "util/ThrowWithLocation.h"
#include "virtualization/paas/aws/Aws.h"

namespace agent {

namespace {

// The priority of the server's option sets, which the host's own options outrank.
constexpr std::int32_t SERVER_OPTION_PRIORITY = 20;

// Size options left at -1 ("not set") keep all 32 bits set; the engine's
// start-up configuration gives them its defaults.
std::uint64_t limitOption(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

util::StdMutex resolverServersLock;
// Never destroyed: an agent may start at any time until the process ends.
std::string& resolverServers() KESTROVA_REQUIRES(resolverServersLock) {
    static std::string* servers = new std::string();
    return *servers;
}

}  // namespace

// Affects only resolvers started afterwards: startHostnameResolver reads the list once, and only
// for the c-ares resolver. The list belongs to the process and not to one agent, hence the static
// function and the lock.
void PathAgent::setResolverDnsServers(const std::string& servers) {
    util::LockGuard guard(resolverServersLock);
    resolverServers() = servers;
}

// The modules go to the core as plain pointers while the members here own them. A standalone agent
// registers OS information, single-process and performance metrics in that order, any other agent
// the last one alone. initializedInProcess_ starts at 0, which marks an agent that initialize has
// not reached yet.
PathAgent::PathAgent(const char* name, std::int32_t agentType, const AgentSettings& settings)
    : Agent(name, agentType, settings),
      synchronousResolver_(nullptr),
      customPropertiesMsgBuilder_(getProcessGroupIdData(), getLog()),
      pathSendContextLogged_(getFlagRegistry().getBoolFlag("debugLogPathSendContextNative", false)),
      performanceMetrics_(new module::PerformanceMetrics()),
      initializedInProcess_(0),
      forkedChild_(false) {
    if (getProcessGroupIdData().standalone != 0) {
        // The module's periodic id inputs come from the agent's one builder.
        customprops::CustomPropertiesMsgBuilder* builder = &customPropertiesMsgBuilder_;
        // The lambda holds the address of a member, so the agent has to stay where it is for as
        // long as the module can call it.
        osiInfoModule_.reset(
            new module::OsiInfoModule(getProcessGroupIdData(), [builder](communication::MessageAllocator& allocator) {
                return builder->buildIdInputsMessage(allocator);
            }));
        addModule(osiInfoModule_.get());
        singleProcessModule_.reset(new multiprocess::genericmetrics::SingleProcessModule(6, 1));
        addModule(singleProcessModule_.get());
    }
    addModule(performanceMetrics_.get());
}

// Does nothing for an agent that was never initialised or is already shutting down. The process
// check picks the mode: a copy that came through a fork is shut down as a forked child, so it
// leaves the parent's resources alone.
void PathAgent::shutdownIfRunning() noexcept {
    if (initializedInProcess_.load() != 0 && !isShuttingDown()) {
        try {
            shutdown(isInheritedCopy());
        } catch (...) {
            // shutdown reports what it can; a destructor must not throw
        }
    }
}

// Two tests find a child's copy. The process id catches an agent inherited through a fork, and
// forkedChild_ catches one whose modules were shut down in child mode, whatever process
// initialised it.
PathAgent::~PathAgent() {
    const bool inherited = isInheritedCopy();
    shutdownIfRunning();
    if (inherited || forkedChild_.load()) {
        // The parent's threads, absent here, may have held locks of these:
        // they are left, never torn down.
        util::keepUntilExit(std::move(correlation_));
        util::keepUntilExit(std::move(hostnameResolver_));
        util::keepUntilExit(std::move(correlationState_));
        // Shares the parent's lock file description (see shutdown).
        util::keepUntilExit(std::move(memoryDumpHandler_));
        // Their detection threads and provider locks belong to the parent.
        util::keepUntilExit(std::move(osiInfoModule_));
        util::keepUntilExit(std::move(singleProcessModule_));
        util::keepUntilExit(std::move(performanceMetrics_));
    }
    // Users go before what they use: the sender was built on the engine, and the engine holds
    // plain pointers to the resolver and the shared state. The engine is withdrawn first, so
    // load() hands it to no new caller while the rest is taken down.
    correlation_.withdraw();
    subPathSender_.reset();
    correlation_.reset();
    hostnameResolver_.reset();
    correlationState_.reset();
}

// An agent initialised in process 100 and seen from its fork 101 compares 100 with 101 and is
// inherited. The value 0 means not initialised and never counts as inherited.
bool PathAgent::isInheritedCopy() const {
    const std::int32_t initializedIn = initializedInProcess_.load();
    return initializedIn != 0 && initializedIn != static_cast<std::int32_t>(::getpid());
}

void PathAgent::setProcessEntry(std::int32_t processId, std::uint64_t cpuTimeNanos) {
    performanceMetrics_->setProcessEntry(processId, cpuTimeNanos);
}

void PathAgent::contribute(std::int32_t processId, std::uint64_t cpuTimeNanos) {
    setProcessEntry(processId, cpuTimeNanos);
}

void PathAgent::collectMetrics(std::uint64_t, multiprocess::genericmetrics::IMetricsCollector&) {}

bool PathAgent::isStandalone() const { return getProcessGroupIdData().standalone != 0; }

// True for a standalone agent on AWS Lambda, whatever its group type, and for the PHP command
// line, standalone or not. The Lambda check runs only for standalone agents.
bool PathAgent::preemptsByDefault() const {
    if (isStandalone() && virtualization::paas::aws::isAwsLambda()) return true;
    return getProcessGroupIdData().processGroupType == processgroupid::PGI_TYPE_PHP_CLI;
}

// Both the core and the flag have to agree. The flag defaults to true, so only an explicit false
// turns the communication off here; initMqTransport asks this before it connects.
bool PathAgent::isOsAgentCommunicationEnabled() const {
    if (!Agent::isOsAgentCommunicationEnabled()) return false;
    return const_cast<PathAgent*>(this)
        ->getFlagRegistry()
        .getBoolFlag("pathagent.osagentcommunication.enabled", true)
        ->get();
}

// Creates only what is missing, so a repeated call keeps the objects whose addresses the engine
// and the message factories were given. Both statistics start from the same instant, in
// microseconds, so their first periods line up.
void PathAgent::createCorrelationState() {
    if (!correlationState_) correlationState_.reset(new correlation::SharedCorrelationState(getSelfMonitoring()));
    const std::int64_t now = apr_time_now();
    if (!pathStatistics_) pathStatistics_.reset(new correlation::StatisticsCollector(now));
    if (!autosensorStatistics_) autosensorStatistics_.reset(new correlation::AutosensorStatistics(now));
}

// Uses the core's factory while there is no collector. initialize creates the collector ahead of
// the core's initialisation, so it is there by the time the core starts up.
std::unique_ptr<communication::PathStatisticsMessageFactory> PathAgent::createPathStatisticsMessageFactory() {
    if (!pathStatistics_) return Agent::createPathStatisticsMessageFactory();
    return std::make_unique<CorrelationPathStatisticsMessageFactory>(*pathStatistics_, getFlagRegistry(), getLog());
}

// Unlike the path statistics, these also need a flag that is off by default. The engine is given
// the collector either way; the flag only decides which factory reports.
std::unique_ptr<communication::AutosensorStatisticsMessageFactory>
PathAgent::createAutosensorStatisticsMessageFactory() {
    if (!autosensorStatistics_ ||
        !getFlagRegistry().getBoolFlag("debugEnableAutosensorStatisticsNative", false)->get()) {
        return Agent::createAutosensorStatisticsMessageFactory();
    }
    return std::make_unique<CorrelationAutosensorStatisticsMessageFactory>(*autosensorStatistics_, getFlagRegistry(),
                                                                           getLog());
}

// Returns the core's result unchanged. In a DEFAULT or COMPANION process the handlers and periodic
// tasks are registered even if that result is false, and only the memory dump handling depends on
// it. Other process types leave right after the core's part.
bool PathAgent::initialize() {
    // Before the core's initialisation and before any fork: workers inherit
    // the state's shared memory.
    createCorrelationState();
    // Set before the core starts, so that the destructor also shuts down an agent whose core
    // initialisation failed or threw halfway.
    initializedInProcess_.store(static_cast<std::int32_t>(::getpid()));
    const bool result = Agent::initialize();
    const std::int32_t processType = getProcessType();
    if (processType != DEFAULT && processType != COMPANION) return result;
    communication::Dispatcher* dispatcher = getDispatcher();
    // The registrations below dereference the dispatcher, so its absence ends the initialisation
    // with an exception, whatever result the core gave.
    if (dispatcher == nullptr) {
        util::detail::throwAssertionError("getDispatcher()!=NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    initMqTransport();
    // The method registry is set up before the deployed sensors, whose handler is registered with
    // a reference to it.
    methodRegistry_.setLogAndFlags(getLog(), &getFlagRegistry());
    methodRegistry_.registerRequestHandler(*dispatcher);
    deployedSensors_.registerRequestHandler(*dispatcher, methodRegistry_);
    registerCustomPropertiesTasks();
    // The type alone tells the C library, so name and version stay empty. The dispatcher exists at
    // this point, so the entry is also sent at once and does not wait for the first periodic
    // message.
    if (isStandalone() && getLibcVendor() == processgroupid::LIBC_VENDOR_MUSL) {
        addProcessGroupTechnology(TECHNOLOGIES__KNOWN__TECHNOLOGY__MUSLC, std::string(), std::string());
    }
    if (result && !memoryDumpHandler_) {
        try {
            memoryDumpHandler_ = supportalert::startMemoryDumpHandling(*this);
        } catch (const std::exception& error) {
            // The agent works without it: only this process leaves the host's dumps alone.
            KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Memory dump handling not started: %s", error.what());
        }
    }
    return result;
}

void PathAgent::registerCustomPropertiesTasks() {
    // Both callbacks reach back into the agent, one through this and one through the builder's
    // address, so the agent has to outlive their registration in the center.
    communication::PeriodicMessageCenter& center = getPeriodicMessageCenter();
    // Every hour with the default tick; the first after 359 ticks.
    addPeriodicCustomPropertiesTask(
        center,
        [this](communication::MessageAllocator& allocator) { return createProcessGroupTechnologiesMessage(allocator); },
        "sendProcessGroupTechDatasTask", 360, false);
    // A standalone agent leaves the tags to its OS information module.
    if (isStandalone()) return;
    // An hour for 360 ticks makes a tick ten seconds, so 90 ticks are 15 minutes.
    customprops::CustomPropertiesMsgBuilder& builder = customPropertiesMsgBuilder_;
    addPeriodicCustomPropertiesTask(
        center, [&builder](communication::MessageAllocator& allocator) { return builder.buildTagsMessage(allocator); },
        "sendCustomPropertiesMsgTags", 90, true);
}

std::int32_t PathAgent::getLibcVendor() { return processgroupid::libc_detectVendor(); }

// Stores the entry and sends it at once if it is new; the periodic task later repeats the whole
// set. Adding the same type, name and version twice therefore sends one immediate message. The
// lock is released before the dispatcher is used, so no sending happens under it.
void PathAgent::addProcessGroupTechnology(std::int32_t type, const std::string& name, const std::string& version) {
    customprops::ProcessGroupTechnologies added;
    {
        util::LockGuard guard(technologiesLock_);
        auto inserted = processGroupTechnologies_.insert(customprops::ProcessGroupTechnology{type, name, version});
        if (!inserted.second) return;
        // The immediate message carries only the new entry. It is copied under the lock, so
        // building the message needs no further access to the shared set.
        added.insert(*inserted.first);
    }
    communication::Dispatcher* dispatcher = getDispatcher();
    // Not a loss: the entry is already in the set, and the periodic task picks it up from there.
    if (dispatcher == nullptr) return;
    try {
        communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
        Customprops__CustomProperties* message =
            customPropertiesMsgBuilder_.buildProcessGroupTechnologiesMessage(allocator, added);
        communication::DispatchableUniqueMessage holder(
            &allocator, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CUSTOM_PROPERTIES, &message->base);
        dispatcher->sendAsync(
            holder,
            communication::SendContext(0, communication::Target::Server(communication::Target::ANY_SERVER),
                                       PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
            0);
    } catch (const std::exception& error) {
        // The entry is stored: the periodic task carries it later.
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Unable to send process group technology %d: %s",
                      static_cast<int>(type), getExceptionMessage(error).c_str());
    }
}

// Returns a copy taken under the lock, so the caller can walk it while other threads add entries.
customprops::ProcessGroupTechnologies PathAgent::getProcessGroupTechnologies() {
    util::LockGuard guard(technologiesLock_);
    return processGroupTechnologies_;
}

// Null when no technology is known, which leaves the round without a message. The message is built
// from a copy, outside the lock.
Customprops__CustomProperties* PathAgent::createProcessGroupTechnologiesMessage(
    communication::MessageAllocator& allocator) {
    const customprops::ProcessGroupTechnologies technologies = getProcessGroupTechnologies();
    if (technologies.empty()) return nullptr;
    return customPropertiesMsgBuilder_.buildProcessGroupTechnologiesMessage(allocator, technologies);
}

// Null means there are no custom rules; fillConfigurationRequest then reports revision -1.
const configuration::RevisionedJson* PathAgent::getCustomRuleset() { return nullptr; }

void PathAgent::fillConfigurationRequest(Protocols__Messages__Configuration__ConfigurationRequest* request,
                                         communication::MessageAllocator& allocator) {
    Agent::fillConfigurationRequest(request, allocator);
    const configuration::RevisionedJson* ruleset = getCustomRuleset();
    // In protobuf-c an optional number is written only when its has_ field is set. Without this
    // line neither a ruleset's revision, say 7, nor the -1 for no ruleset would reach the server.
    request->has_customsensorrevisionsum = 1;
    request->customsensorrevisionsum = ruleset != nullptr ? ruleset->revision : -1;
}

// The argument changed is a set of bits; everything after the core's part runs only if the runtime
// configuration bit is among them. The sensor configuration is renewed before the engine reloads.
void PathAgent::onConfigurationUpdated(std::uint32_t changed, std::int32_t source) {
    Agent::onConfigurationUpdated(changed, source);
    if ((changed & configuration::ConfigFromServer::RUNTIME_CONFIGURATION) == 0) return;
    configuration::ConfigFromServer* store = getConfigFromServer();
    if (store != nullptr)
        sensorConfiguration_.update(getLog(), &getFlagRegistry(), store->getRuntimeConfigurationJson());
    // Held while the engine is in use, so the shutdown cannot delete it meanwhile.
    util::LockGuard guard(configurationUpdateLock_);
    // Loaded only after the lock is taken. shutdownCorrelation withdraws the engine under the same
    // lock, so this finds either null or an engine that stays alive until the lock is released.
    // Loading it earlier could leave a pointer to a deleted engine.
    correlation::Correlation* engine = correlation_.load();
    if (engine != nullptr) engine->reloadConfiguration();
}

void PathAgent::shutdown(bool forkedChild) {
    Agent::shutdown(forkedChild);
    if (!forkedChild) {
        memoryDumpHandler_.reset();
    } else {
        // The child shares the parent's lock file description: destroying the
        // copy would release and remove the parent's lock. It stays with the child.
        util::keepUntilExit(std::move(memoryDumpHandler_));
    }
}

// Only a DEFAULT process starts its services here. The other types report success so that the
// start goes on; their engine comes later, through createWorkerCorrelation.
bool PathAgent::initializeBeforeModules() {
    if (getProcessType() != DEFAULT) return true;
    return startServices();
}

// The order matters: the engine is given the resolver's pointer, which is null when resolution is
// disabled, and the sender needs a published engine. The first failure is logged and ends the
// start with false; services already running are not undone here but left to the shutdown and the
// destructor.
bool PathAgent::startServices() {
    if (getConfiguration().isEnableHostnameResolution()) {
        try {
            startHostnameResolver();
        } catch (const std::exception& error) {
            KESTROVA_LOGF(getLog(), util::Log::LOG_SEVERE, "Unable to start hostname resolution: %s",
                          getExceptionMessage(error).c_str());
            return false;
        }
    }
    try {
        initCorrelation();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_SEVERE, "Unable to initialize correlation: %s",
                      getExceptionMessage(error).c_str());
        return false;
    }
    try {
        startSubPathSender();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_SEVERE, "Unable to start sub-path sender: %s",
                      getExceptionMessage(error).c_str());
        return false;
    }
    return true;
}

// Stops the services against their start order: the sender first, because its final cycle still
// reads the engine, then the engine, and the resolver last, because the engine points to it.
// forkedChild_ is kept for the destructor, which must not tear down what the parent's threads may
// have locked.
void PathAgent::onModulesShutDown(bool forkedChild) {
    if (forkedChild) forkedChild_.store(true);
    // Read before the stop so that the final cycle shows up as a difference: 40 before and 43
    // after means three more were dispatched and a flush is due, while 40 and 40 skips it.
    const std::uint64_t dispatched = subPathMessageProcessor_.getDispatchedCount();
    stopSubPathSender(forkedChild);
    // The sender's final cycle queued sub-paths: they leave before the agent
    // core aborts the dispatcher's transfers and stops it.
    communication::Dispatcher* dispatcher = getDispatcher();
    if (!forkedChild && dispatcher != nullptr && subPathMessageProcessor_.getDispatchedCount() != dispatched) {
        dispatcher->flush();
    }
    shutdownCorrelation(forkedChild);
    // A forked child has no sender thread, since a fork copies only the calling thread, so the
    // object is left in place here.
    if (!forkedChild) subPathSender_.reset();
    stopHostnameResolver(forkedChild);
}

// Needs createCorrelationState to have run, as the pool is built on the shared state. The limit
// comes from readDebugFlags, the same source as the engine's own start-up settings, so the two
// agree.
std::unique_ptr<correlation::AttachmentPool> PathAgent::createAttachmentPool() {
    correlation::SharedCorrelationState* correlationState = correlationState_.get();
    KESTROVA_ASSERT_TEXT(correlationState != NULL, "correlationState!=NULL");
    return std::make_unique<correlation::AttachmentPool>(
        static_cast<std::uint32_t>(readDebugFlags().absoluteAttachmentLimit), correlationState);
}

bool PathAgent::isRetransformationSupported() { return false; }

bool PathAgent::isAggregationMechanismEnabled() { return true; }

std::string PathAgent::getDefaultApplicationId() { return std::string(); }

// Gathers options, flags and agent settings into one value. The arguments are positional, and
// several neighbours are all numbers or all booleans, so two swapped ones would still compile. An
// option left at -1 leaves limitOption as 4294967295.
correlation::CorrelationStartupConfig PathAgent::readDebugFlags() {
    const Configuration& configuration = getConfiguration();
    util::FlagRegistry& flags = getFlagRegistry();
    // A non-empty default wins; the configured application id is used only when there is none.
    std::string applicationId = getDefaultApplicationId();
    if (applicationId.empty()) applicationId = configuration.getApplicationId().c_str();
    // The configuration has no option for CPU times: they are always captured.
    return correlation::CorrelationStartupConfig(
        true, limitOption(configuration.getAbsoluteSubpathLimit()), limitOption(configuration.getAbsoluteNodeLimit()),
        limitOption(configuration.getAbsoluteAttachmentLimit()), configuration.getCachedStringMinimumLength(),
        limitOption(configuration.getSubpathNodeCallstackLimit()), applicationId,
        configuration.getLocalToVirtualHostname().c_str(), configuration.isIgnoreDynamicPort(),
        flags.getBoolFlag("debugEnableAggregationNative", true)->get(), isAggregationMechanismEnabled(),
        flags.getBoolFlag("debugDisablePathCreationNative", false)->get(),
        flags.getBoolFlag("debugDisablePathSendingNative", false)->get(),
        limitOption(configuration.getAggregationIgnoreCount()), configuration.isTreatJdbcNodeExceptionsUnique(),
        configuration.isEnableUseMsgStrExceptionAggregation(), isOrdwinMode(),
        getAgentSettings().correlationStartupSwitch);
}

// Safe to repeat in the sense that an existing engine is kept: a second call logs and returns. A
// missing string cache fails the assertion before anything is built.
void PathAgent::initCorrelation() {
    if (correlation_) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Correlation already instantiated");
        return;
    }
    util::IStringCache* stringCache = getStringCache();
    KESTROVA_ASSERT_TEXT(stringCache != NULL, "stringCache!=NULL");
    // A single process needs nothing from a cluster: it draws tag ids from its own atomic counter
    // and passes neither an event handler nor a shared sampling block. The resolver may be null.
    buildCorrelation(false, *stringCache, hostnameResolver_.get(),
                     std::unique_ptr<correlation::ITagIdProvider>(new correlation::AtomicTagIdProvider()), true,
                     nullptr, nullptr);
}

// Builds the engine of a cluster process. It gets no hostname resolver, and its tag ids, event
// handler and sampling block come from the caller. The argument master is passed on as
// logSettings, so only the master's engine logs its settings.
void PathAgent::createWorkerCorrelation(util::IStringCache& stringCache,
                                        std::unique_ptr<correlation::ITagIdProvider> tagIds, bool master,
                                        correlation::ICorrelationEventNotification* notification,
                                        correlation::SharedSamplingBlock* samplingBlock) {
    buildCorrelation(true, stringCache, nullptr, std::move(tagIds), master, notification, samplingBlock);
}

// Builds, wires and publishes the engine, for single processes and workers alike. Everything is
// attached between the construction and publish, so no thread can reach an engine that lacks its
// statistics, event handler or method registry. A new attachment belongs before publish as well.
void PathAgent::buildCorrelation(bool worker, util::IStringCache& stringCache,
                                 correlation::IHostnameResolving* hostnameResolver,
                                 std::unique_ptr<correlation::ITagIdProvider> tagIds, bool logSettings,
                                 correlation::ICorrelationEventNotification* notification,
                                 correlation::SharedSamplingBlock* samplingBlock) {
    const Configuration& configuration = getConfiguration();
    const correlation::CorrelationRuntimeConfig::ExternDefaults externDefaults{
        getAgentSettings().subPathDroppingDefault, isOrdwinMode(),
        static_cast<std::uint32_t>(configuration.getStringTruncationLimit())};
    const correlation::CorrelationStartupConfig startupConfig = readDebugFlags();
    util::TimeProvider* timeProvider = getTimeProvider();
    KESTROVA_ASSERT_TEXT(timeProvider != NULL, "timeProvider != NULL");
    // The setup owns the tag-id and time providers and the pool; the engine
    // takes them, also when its constructor throws.
    correlation::Correlation::Setup setup;
    setup.worker = worker;
    setup.agentType = getAgentType();
    // The plain pointers in the setup own nothing: state, pool, flags, string cache, resolver, log
    // and the agent itself, which serves in three roles, all have to outlive the engine.
    setup.state = correlationState_.get();
    setup.pool = getPool();
    setup.runtimeConfig = &getFlagRegistry();
    setup.externDefaults = externDefaults;
    setup.startupConfig = startupConfig;
    setup.stringCache = &stringCache;
    setup.hostnameResolver = hostnameResolver;
    setup.log = getLog();
    setup.serverIds = this;
    setup.clusterIds = this;
    setup.agentState = this;
    setup.defaultAgentId = getAgentId();
    setup.secondId = static_cast<std::int32_t>(getTenantId());
    setup.logSettings = logSettings;
    setup.tagIds = std::move(tagIds);
    setup.timeProvider.reset(new CorrelationTimeProvider(*timeProvider));
    setup.attachmentPool = createAttachmentPool();
    // If the constructor throws, reset is never reached and correlation_ keeps its old content; in
    // a DEFAULT process startServices logs the error and fails the start.
    correlation_.reset(new correlation::Correlation(std::move(setup)));
    correlation_->setStatistics(pathStatistics_.get(), autosensorStatistics_.get());
    // Before the engine is handed out: the first path start already reaches the handler.
    if (notification != nullptr) correlation_->setEventNotification(notification);
    // Not getMethodRegistry: the engine is unpublished, so load() still gives null, and
    // ensureWorkerInitialized would call initializeWorker again in a master or worker, from within
    // the building of its engine.
    correlation_->setMethodRegistry(&currentMethodRegistry());
    if (samplingBlock != nullptr) correlation_->getSamplingController().setSharedBlock(samplingBlock, false, true);
    // From here on load() returns the engine and other threads may trace into it.
    correlation_.publish();
    if (getFlagRegistry().getBoolFlag("debugEnableAggregationNative", true)->get()) registerAggregationRules();
}

void PathAgent::registerAggregationRules() {
    KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "No Correlation AggregationRules configured.");
}

// The outcome depends on the process. In a cluster the engine stays published and alive; in the
// forked child of a DEFAULT process it is withdrawn but left undeleted; in a DEFAULT process
// itself it is withdrawn and then deleted or let go, as the settings say.
void PathAgent::shutdownCorrelation(bool forkedChild) {
    if (!correlation_) return;
    const std::int32_t processType = getProcessType();
    // Done ahead of the early return: a worker's engine is not deleted here, so no destructor
    // would give these attachments back.
    if (processType == WORKER) correlation_->releasePendingAttachments();
    // The processes of a cluster keep the engine: other processes may still
    // share what it points to.
    if (processType != DEFAULT) return;
    if (forkedChild) {
        // The copy stays, undeleted, but nothing traces into it any more: the
        // parent's threads, absent here, may have held its locks at the fork.
        correlation_.withdraw();
        return;
    }
    correlation_->logPathStates();
    {
        // A configuration update on the agent's thread may be using the engine.
        util::LockGuard guard(configurationUpdateLock_);
        // Once this lock is released, no configuration update can still hold the engine: one that
        // was running has finished, and a later one loads null.
        correlation_.withdraw();
    }
    // Deleting suits only a host whose threads have left the engine. The lock above covers
    // configuration updates, not callers that got a reference from getCorrelation.
    if (getAgentSettings().deleteCorrelationOnShutdown) {
        correlation_.reset();
    } else {
        // Threads of the host may still trace into it; it is let go, not deleted.
        util::keepUntilExit(std::move(correlation_));
    }
}

// A second start is refused with an exception, since replacing a running sender would pull it from
// under its thread. It also throws when there is no engine; startServices turns either into a
// failed start.
void PathAgent::startSubPathSender() {
    if (subPathSender_) {
        util::detail::throwIllegalState("subPathSender == NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    // The processor learns its agent, and the sender its resolution setting, before start, because
    // the thread may use both as soon as it runs.
    subPathMessageProcessor_.setPathAgent(this);
    subPathSender_.reset(
        new SubPathSender(getLog(), getFlagRegistry(), requireCorrelation(), subPathMessageProcessor_));
    subPathSender_->usePreemptiveResolution(*this);
    subPathSender_->start(getConsumptionHandler());
}

// As startSubPathSender, but with the caller's processor and polling tasks. Neither is owned here,
// so both have to outlive the sender, whose stop still gives the tasks a last call.
void PathAgent::startWorkerSubPathSender(SubPathMessageProcessor& processor,
                                         std::initializer_list<IPollingTask*> pollingTasks) {
    if (subPathSender_) {
        util::detail::throwIllegalState("subPathSender == NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    subPathSender_.reset(new SubPathSender(getLog(), getFlagRegistry(), requireCorrelation(), processor));
    subPathSender_->usePreemptiveResolution(*this);
    // Tasks are added before the thread starts, so the list does not change under it. Null entries
    // are skipped, which lets a caller pass a task it may not have.
    for (IPollingTask* pollingTask : pollingTasks) {
        if (pollingTask != nullptr) subPathSender_->addPollingTask(pollingTask);
    }
    subPathSender_->start(getConsumptionHandler());
}

void PathAgent::stopSubPathSender(bool forkedChild) {
    if (subPathSender_) subPathSender_->stop(forkedChild);
}

// Chooses between the c-ares resolver, the default, and the synchronous one. Either ends up in
// hostnameResolver_, which is what initCorrelation hands to the engine; a resolver must not be
// replaced once the engine has its pointer, hence the assertion.
void PathAgent::startHostnameResolver() {
    // Without a multi-process handler a resolver is started once.
    correlation::IHostnameResolving* hostnameResolver = hostnameResolver_.get();
    KESTROVA_ASSERT_TEXT(hostnameResolver == 0, "hostnameResolver==0");
    const Configuration& configuration = getConfiguration();
    util::FlagRegistry& flags = getFlagRegistry();
    const std::uint64_t refreshPeriod = configuration.getHostnameResolutionRefreshPeriod();
    const bool defaultProcess = getProcessType() == DEFAULT;
    if (flags.getBoolFlag("debugEnableAsyncHostnameResolverNative", true)->get()) {
        HostnameResolverAsync::Environment environment;
        {
            // Held only for reading the list, so the resolver's construction below does not run
            // under a lock that setResolverDnsServers may be waiting for.
            util::LockGuard guard(resolverServersLock);
            environment.dnsServers = resolverServers();
        }
        hostnameResolver_.reset(new HostnameResolverAsync(getLog(), static_cast<apr_size_t>(refreshPeriod),
                                                          flags.getBoolFlag("debugLogHostResolutionNative", false),
                                                          environment));
        if (defaultProcess) {
            // The period is in seconds, as the synchronous branch logs it; times 1000 it becomes
            // milliseconds, so 60 is passed as 60000.
            KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Started HostnameResolver (c-ares): refresh period: %s",
                          util::formatDuration(static_cast<std::int64_t>(refreshPeriod * 1000)).c_str());
        }
        return;
    }
    const bool resolveLocalHostIp = flags.getBoolFlag("resolveLocalHostIp", false)->get();
    const std::uint64_t maximumAge = configuration.getHostnameResolutionMaximumAge();
    // Held locally until it has started: if start throws, the resolver is deleted and neither
    // member refers to it.
    std::unique_ptr<HostnameResolver> resolver(new HostnameResolver(resolveLocalHostIp, maximumAge, refreshPeriod));
    resolver->start(this, getConsumptionHandler());
    // A second, typed pointer to the same object, taken before the move empties the local owner.
    // stopHostnameResolver needs it to call stop; hostnameResolver_ keeps the ownership.
    synchronousResolver_ = resolver.get();
    hostnameResolver_ = std::move(resolver);
    if (defaultProcess) {
        KESTROVA_LOGF(
            getLog(), util::Log::LOG_INFO,
            "Started HostnameResolver: localhost resolving %s, maximum entry age: %u sec, refresh period: %u sec",
            resolveLocalHostIp ? "enabled" : "disabled", static_cast<unsigned>(maximumAge),
            static_cast<unsigned>(refreshPeriod));
    }
}

// The pointer is null when the c-ares resolver runs or resolution is disabled, and then there is
// nothing to stop here. The c-ares resolver ends when hostnameResolver_ is destroyed.
void PathAgent::stopHostnameResolver(bool forkedChild) {
    if (synchronousResolver_ != nullptr) synchronousResolver_->stop(forkedChild);
}

// Failing to connect is not fatal: an exception becomes a warning, the call's result is ignored,
// and initialize goes on.
void PathAgent::initMqTransport() {
    if (!isOsAgentCommunicationEnabled()) return;
    communication::Dispatcher* dispatcher = getDispatcher();
    if (dispatcher == nullptr) return;
    try {
        static_cast<void>(dispatcher->connectOsAgentChannel());
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Unable to initialize MQ transport: %s",
                      getExceptionMessage(error).c_str());
    }
}

// Serialises the engine's paths on the calling thread, adds the OS information of a standalone
// agent and flushes. Without a dispatcher or cluster time it returns before touching the engine,
// so no path is taken out that could not be sent.
void PathAgent::sendSubPathsSync() {
    communication::Dispatcher* dispatcher = getDispatcher();
    if (dispatcher == nullptr || !hasClusterTime()) return;
    correlation::Correlation* engine = correlation_.load();
    // Keeps an error of the serialisation until the end, so that the entries collected so far, the
    // OS information and the flush still get their turn before the caller sees it.
    std::exception_ptr failure;
    if (engine != nullptr) {
        correlation::SyncSubPathMessageProcessor processor(&dispatcher->getMessageAllocator());
        // Filled by reference and declared outside the try block, so the entries added before an
        // exception survive it.
        std::vector<correlation::SyncSubPathMessageProcessor::Entry> entries;
        try {
            static_cast<void>(processor.serializePaths(*engine, entries));
        } catch (...) {
            // What was collected before the failure still goes.
            failure = std::current_exception();
        }
        for (const auto& entry : entries) {
            DefaultSubPathMessageProcessor::dispatch(*dispatcher, entry.sendContext, entry.data, getLog(),
                                                     isPathSendContextLogged(), "Send Sync SubPathMessage");
        }
    }
    if (osiInfoModule_) {
        try {
            communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
            Topology__OsiInformation* osi = osiInfoModule_->sendOsiInformation(allocator);
            if (osi != nullptr) {
                communication::DispatchableUniqueMessage message =
                    communication::DispatchableUniqueMessage::wrap(allocator, &osi->base);
                dispatcher->sendAsync(
                    message,
                    communication::SendContext(0, communication::Target::Server(communication::Target::ANY_SERVER),
                                               PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                    0);
            }
        } catch (const std::exception& error) {
            KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "OsiInformation not sent: %s",
                          getExceptionMessage(error).c_str());
        }
    }
    // The OS information was only queued by sendAsync. The flush comes before the rethrow, so a
    // failed serialisation does not hold back what was queued.
    dispatcher->flush();
    if (failure) std::rethrow_exception(failure);
}

// A published engine is returned directly. Only when there is none does requireCorrelation try to
// initialise the worker, and it throws if that yields no engine, so the reference is always to a
// real one.
correlation::Correlation& PathAgent::getCorrelation() {
    correlation::Correlation* engine = correlation_.load();
    return engine != nullptr ? *engine : requireCorrelation();
}

// May initialise the worker first, which is why code that runs while the engine is being built
// uses currentMethodRegistry.
instrumentation::core::IMethodRegistry& PathAgent::getMethodRegistry() {
    ensureWorkerInitialized();
    return currentMethodRegistry();
}

// With a multi-process handler the methods go to the worker's registry. The companion is the
// exception: it uses the agent's own registry, the one initialize registers with the dispatcher.
instrumentation::core::IMethodRegistry& PathAgent::currentMethodRegistry() {
    if (multiProcessHandler_ && getProcessType() != COMPANION) return multiProcessHandler_->getWorkerMethodRegistry();
    return methodRegistry_;
}

// Follows the same choice as currentMethodRegistry, so a process takes its methods and its sensors
// from the same side.
instrumentation::core::IDeployedSensors& PathAgent::getDeployedSensors() {
    ensureWorkerInitialized();
    if (multiProcessHandler_ && getProcessType() != COMPANION) return multiProcessHandler_->getWorkerDeployedSensors();
    return deployedSensors_;
}

correlation::Correlation& PathAgent::requireCorrelation() {
    ensureWorkerInitialized();
    // Loaded after the initialisation above, which may just have published an engine. It is still
    // null when the process type has none, the initialisation did not produce one, or the engine
    // was withdrawn at shutdown.
    correlation::Correlation* engine = correlation_.load();
    if (engine == nullptr) {
        KESTROVA_THROW(CorrelationNotInitializedException, "Correlation not yet created or already deleted");
    }
    return *engine;
}

// Initialises a master or worker on first need. It holds back during a shutdown, so that no new
// engine appears while the old one is taken down, and once an engine is published it costs only
// the checks. The result is ignored because requireCorrelation checks the engine itself.
void PathAgent::ensureWorkerInitialized() {
    if (isShuttingDown() || correlation_.load() != nullptr || !multiProcessHandler_) return;
    const std::int32_t processType = getProcessType();
    if (processType != MASTER && processType != WORKER) return;
    static_cast<void>(multiProcessHandler_->initializeWorker());
}

void PathAgent::startMultiProcessHandler() {
    // The old handler is destroyed before the new one is constructed. A single reset with new
    // would build the second while the first still exists.
    multiProcessHandler_.reset();
    multiProcessHandler_.reset(new multiprocess::MultiProcessHandler(this, {}, {}));
}

void PathAgent::stopMultiProcessHandler() {
    if (!multiProcessHandler_) return;
    correlation::Correlation* engine = correlation_.load();
    // True for a cluster process whose engine shutdownCorrelation left published. That engine
    // still reports to the handler, so the handler has to live as long and is kept for the process
    // lifetime; in the other cases it can be destroyed.
    if (engine != nullptr && correlation_ && getProcessType() != DEFAULT) {
        // Threads of the host may still start paths in the kept engine, which
        // reports them to the handler.
        multiProcessHandler_->releaseCompanion();
        multiprocess::keepForProcessLifetime(std::move(multiProcessHandler_));
        return;
    }
    multiProcessHandler_.reset();
}

multiprocess::IMultiProcessHandler* PathAgent::getMultiProcessHandler() { return multiProcessHandler_.get(); }

void PathAgent::onForkPrepare() {
    if (multiProcessHandler_) multiProcessHandler_->atfork_prepare();
}

void PathAgent::onForkParent() {
    if (multiProcessHandler_) multiProcessHandler_->atfork_parent();
}

// With a handler, its own child step replaces the core's; the core's runs only without one. The
// prepare and parent steps have no such fallback.
void PathAgent::onForkChild() {
    if (multiProcessHandler_) {
        multiProcessHandler_->atfork_child();
    } else {
        Agent::onForkChild();
    }
}

// False only without a multi-process handler. True says that the handler is in charge of the
// configuration, also when there was nothing new or the read failed, so it does not mean that
// something changed.
bool PathAgent::updateRuntimeConfiguration(bool initial) {
    if (!multiProcessHandler_) return false;
    const std::int32_t source = initial ? configuration::ConfigFromServer::FROM_INITIAL_SETUP
                                        : configuration::ConfigFromServer::FROM_PERIODIC_REQUEST;
    configuration::ConfigFromServer* store = getConfigFromServer();
    configuration::RuntimeConfiguration* current = store != nullptr ? store->getRuntimeConfiguration() : nullptr;
    // Asks by revision first, so the published text is read only when the handler has something
    // other than what this process holds.
    if (current == nullptr || !multiProcessHandler_->hasNewRuntimeConfiguration(current->revision)) return true;
    try {
        // Read into a local object, so a read that fails leaves the current configuration as it
        // was.
        configuration::RuntimeConfiguration published;
        if (!multiProcessHandler_->readRuntimeConfiguration(published)) return true;
        // Saved for the log line, because update overwrites the revision.
        const std::int64_t previous = current->revision;
        current->update(published.revision, published.json);
        if (multiProcessHandler_->isLifecycleLogged()) {
            KESTROVA_LOGF(getLog(), util::Log::LOG_DEBUG,
                          "Updating runtime configuration from revision %ld to %ld size %lu pid(%d)",
                          static_cast<long>(previous), static_cast<long>(published.revision),
                          static_cast<unsigned long>(published.json.size()), static_cast<int>(::getpid()));
        }
        // Applied before the notification below, so whatever reloads there already finds the new
        // options.
        getConfiguration().applyServerOptions(published.json, SERVER_OPTION_PRIORITY);
        // Reloads the sensor configuration and the correlation's settings too.
        onConfigurationUpdated(configuration::ConfigFromServer::RUNTIME_CONFIGURATION, source);
    } catch (const util::AprException& error) {
        // Only APR errors end here, logged and with the result still true; other exceptions pass
        // to the caller.
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO,
                      "Unable to update/reload runtime configuration, reason: '%s'. pid(%d)",
                      getExceptionMessage(error).c_str(), static_cast<int>(::getpid()));
    }
    return true;
}

}  // namespace agent
