#include "agent/Agent.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>

#include <boost/make_shared.hpp>

#include "agent/AgentSettings.h"
#include "agent/AgentStateHandler.h"
#include "agent/ClusterRuntimeInfo.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/Configuration.h"
#include "agent/CurlGlobal.h"
#include "agent/IAgentState.h"
#include "agent/IClusterRuntimeInfoContainer.h"
#include "agent/IClusterTimeContainer.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/ProcessType.h"
#include "agent/StandardIdentificationMessageFactory.h"
#include "agent/StandardTimerFactory.h"
#include "agent/SupportAlertContext.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/configuration/RuntimeConfiguration.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/DispatcherPeriodicMessageCenter.h"
#include "agent/communication/NoopAutosensorStatisticsMessageFactory.h"
#include "agent/communication/NoopPathStatisticsMessageFactory.h"
#include "agent/communication/NoopPeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/communication/Request.h"
#include "agent/communication/Message.h"
#include "agent/communication/RequestHandlers.h"
#include "agent/impl/AgentImpl.h"
#include "agent/module/AgentSuspensionDetection.h"
#include "agent/module/FileUpload.h"
#include "agent/module/Module.h"
#include "agent/module/SelfMonitoring.h"
#include "agent/module/SubAgentRegistry.h"
#include "agent/CachedStrings.h"
#include "agent/ConcurrentCachedStrings.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/initialsetup.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/AgentLog.h"
#include "util/AgentVersion.h"
#include "util/AprLifecycle.h"
#include "util/AprPool.h"
#include "util/AssertionErrorException.h"
#include "util/BaseException.h"
#include "util/Ccsid.h"
#include "util/Environment.h"
#include "util/File.h"
#include "util/IllegalArgumentException.h"
#include "util/LockGuard.h"
#include "util/OsApi.h"
#include "util/Properties.h"
#include "util/ReadLockGuard.h"
#include "technology/shared/Environment.h"
#include "util/ThrowWithLocation.h"
#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"
#include "util/platform.h"
#include "virtualization/paas/cf/CloudFoundry.h"


namespace agent {

namespace {

// The live agents in construction order; exists while at least one agent
// lives. Changed only on the host's thread; the fork handlers read it.
std::list<Agent*>* liveAgents = nullptr;
bool forkHandlersInstalled = false;

const std::uint64_t DEFAULT_STRING_CACHE_SIZE = 5120;
// The dispatcher counts as overloaded from these fill levels on.
const double OVERLOADED_QUEUE_PERCENT = 80.0;
const double OVERLOADED_ALLOCATOR_PERCENT = 50.0;

template <class Hook>
void forEachLiveAgent(Hook hook) {
    if (liveAgents == nullptr) return;
    for (Agent* agent : *liveAgents) hook(*agent);
}

// Each copied when the process-group directory lacks it: default name, target name.
const char* const DEFAULT_CONFIGURATION_FILES[][2] = {{"/eimap", "/eimap"},
                                                      {"/runtimeConfiguration", "/runtimeConfiguration_v2"}};
// User and group may write a copied default file; others only read it.
const apr_fileperms_t DEFAULT_CONFIGURATION_FILE_PERMISSIONS =
    APR_FPROT_UREAD | APR_FPROT_UWRITE | APR_FPROT_GREAD | APR_FPROT_GWRITE | APR_FPROT_WREAD;
const char INSTALLER_VERSION_FALLBACK[] = "-1.-1.-1.-1";

using ShutdownMessage = communication::Message<Protocols__Messages__ShutdownMessage,
                                               protocols__messages__shutdown_message__init>;
using PingMessage =
    communication::Message<Protocols__Messages__Shared__PingMessage, protocols__messages__shared__ping_message__init>;
using PingResponseMessage = communication::Message<Protocols__Messages__Shared__PingResponse,
                                                   protocols__messages__shared__ping_response__init>;
using StringRequestMessage =
    communication::Message<Protocols__Messages__StringRequest, protocols__messages__string_request__init>;
using StringResponseMessage =
    communication::Message<Protocols__Messages__StringResponse, protocols__messages__string_response__init>;
struct StringRequest {
    using RequestMessage = StringRequestMessage;
    using ResponseMessage = StringResponseMessage;
};
using IdentificationRequestMessage = communication::Message<Protocols__Messages__IdentificationRequest,
                                                           protocols__messages__identification_request__init>;
using IdentificationMessage =
    communication::Message<Protocols__Messages__Identification, protocols__messages__identification__init>;
struct IdentificationRequest {
    using RequestMessage = IdentificationRequestMessage;
    using ResponseMessage = IdentificationMessage;
};
using ClusterRuntimeInfoRequest = communication::Request<
    Protocols__Messages__Shared__ClusterRuntimeInfoRequest, protocols__messages__shared__cluster_runtime_info_request__init,
    Protocols__Messages__Shared__ClusterRuntimeInfoResponse, protocols__messages__shared__cluster_runtime_info_response__init>;
using ClusterTimeRequest =
    communication::Request<Protocols__Messages__Shared__ClusterTimeRequest, protocols__messages__shared__cluster_time_request__init,
                           Protocols__Messages__Shared__ClusterTimeResponse, protocols__messages__shared__cluster_time_response__init>;
using AgentStateMessage = communication::Message<Protocols__Messages__Configuration__AgentState,
                                                 protocols__messages__configuration__agent_state__init>;
struct PingRequest {
    using RequestMessage = PingMessage;
    using ResponseMessage = PingResponseMessage;
};

}  // namespace

void atforkPrepare() {
    forEachLiveAgent([](Agent& agent) { agent.onForkPrepare(); });
}

void atforkParent() {
    forEachLiveAgent([](Agent& agent) { agent.onForkParent(); });
}

void atforkChild() {
    forEachLiveAgent([](Agent& agent) { agent.onForkChild(); });
}

std::size_t getLiveAgentCount() { return liveAgents != nullptr ? liveAgents->size() : 0; }

bool areForkHandlersInstalled() { return forkHandlersInstalled; }

Agent::Agent(const char* name, std::int32_t agentType, const AgentSettings& settings)
    : shuttingDown_(false), processType_(DEFAULT), libraryDigest_() {
    // aprInitialize prints a failure itself; nothing here can do more about it.
    static_cast<void>(util::aprInitialize());
    try {
        curlGlobalInit();
        impl_ = std::make_unique<impl::AgentImpl>(name, agentType, *this, settings);
    } catch (...) {
        // No agent was entered into the list: only APR (and libcurl, when no
        // other agent uses it) are left to undo.
        if (liveAgents == nullptr) curlGlobalCleanup();
        util::aprTerminate();
        throw;
    }
    if (liveAgents == nullptr) {
        liveAgents = new std::list<Agent*>();
        if (settings.installForkHandlers && !forkHandlersInstalled) {
            const int result = pthread_atfork(atforkPrepare, atforkParent, atforkChild);
            if (result != 0) {
                KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Unable to set fork handlers: %s",
                              std::strerror(result));
            } else {
                forkHandlersInstalled = true;
            }
        }
    }
    liveAgents->push_back(this);

    addModule(impl_->suspensionDetection_.get());
    addModule(impl_->selfMonitoring_.get());
    addModule(isOrdwinModeFlagSet() ? impl_->fileProvider_.get() : impl_->fileUpload_.get());
    addModule(impl_->supportArchiveUpload_.get());
    addModule(impl_->selfMonitoringMetrics_.get());
    addModule(impl_->subAgentRegistry_.get());
}

Agent::~Agent() {
    impl_->forkedChild_ = false;
    {
        util::LockGuard guard(impl_->moduleLock_);
        impl_->modules_.clear();
    }
    if (liveAgents != nullptr) {
        liveAgents->remove(this);
        if (liveAgents->empty()) {
            delete liveAgents;
            liveAgents = nullptr;
        }
    }
    // Deleted while the pointer still refers to it: the dispatcher's shutdown
    // reaches the log through this agent.
    delete impl_.get();
    static_cast<void>(impl_.release());
    if (liveAgents == nullptr) curlGlobalCleanup();
    util::aprTerminate();
}

impl::AgentImpl& Agent::getImpl() const {
    if (!impl_) KESTROVA_THROW(util::AssertionErrorException, "pimpl!=0");
    return *impl_;
}

util::AgentLog* Agent::getLog() { return impl_ ? impl_->log_.get() : nullptr; }

util::FlagRegistry& Agent::getFlagRegistry() { return getImpl().flagRegistry_; }

util::TimeProvider* Agent::getTimeProvider() { return impl_ ? impl_->timeProvider_.load() : nullptr; }

util::ISelfMonitoring* Agent::getSelfMonitoring() { return impl_ ? impl_->selfMonitoring_.get() : nullptr; }

std::int32_t Agent::getAgentId() const { return static_cast<std::int32_t>(getImpl().agentId_.load()); }

std::uint32_t Agent::getTenantId() const { return getImpl().tenantId_; }

std::string Agent::getTenantUUID() const { return getImpl().tenantUUID_; }

std::string Agent::getTenant() const { return getImpl().tenant_; }

ClusterTimeProvider* Agent::getClusterTimeProvider() { return impl_ ? impl_->clusterTimeProvider_.get() : nullptr; }

std::uint16_t Agent::getCodePage() const { return getImpl().codePage_.load(); }

std::string Agent::getHostName() const {
    try {
        return util::platform::getHostName();
    } catch (const std::exception&) {
        return "unknown";
    }
}

util::Version Agent::getAgentVersion() const {
    return util::Version(util::version::getMajor(), util::version::getMinor(), util::version::getRevision(),
                         isOrdwinModeFlagSet() ? util::version::getBuild() : 0, util::version::getTimestamp());
}

communication::Dispatcher* Agent::getDispatcher() { return impl_ ? impl_->dispatcher_.load() : nullptr; }

Configuration& Agent::getConfiguration() {
    impl::AgentImpl& impl = getImpl();
    if (!impl.configuration_) impl.configuration_ = createConfiguration();
    return *impl.configuration_;
}

apr_pool_t* Agent::getPool() { return getImpl().pool_.get(); }

AgentType Agent::getAgentType() const { return static_cast<AgentType>(impl_ ? impl_->agentType_ : 0); }

apr_int32_t Agent::getAnyServerID() {
    if (!impl_ || !impl_->clusterRuntimeInfoContainer_) {
        KESTROVA_THROW(util::AssertionErrorException, "pimpl->clusterRuntimeInfoContainer != NULL");
    }
    return impl_->clusterRuntimeInfoContainer_->getRandomServerId();
}

apr_int32_t Agent::getClusterID() {
    if (!impl_ || !impl_->clusterRuntimeInfoContainer_) {
        KESTROVA_THROW(util::AssertionErrorException, "pimpl->clusterRuntimeInfoContainer!=NULL");
    }
    return impl_->clusterRuntimeInfoContainer_->getClusterId();
}

bool Agent::isStandalone() const { return false; }

bool Agent::isActive() { return getAgentState() == IAgentState::ACTIVE; }

bool Agent::hasClusterTime() {
    if (!impl_) KESTROVA_THROW(util::AssertionErrorException, "pimpl!=NULL");
    return impl_->clusterTimeProvider_ && impl_->clusterTimeProvider_->hasClusterTime();
}

bool Agent::startedWithoutServer() { return impl_ && impl_->startedWithoutServer_.load(); }

std::int32_t Agent::getAgentState() const { return getImpl().agentState_->getState(); }

bool Agent::isCommunicationOverloaded() {
    communication::Dispatcher* dispatcher = getDispatcher();
    if (dispatcher == nullptr) return false;
    const communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    return isOverloaded(dispatcher->getAsyncQueuePercent(), allocator.getUsedBytes(), allocator.getCapacity());
}

bool Agent::isOverloaded(double queuePercent, std::uint64_t allocatorUsed, std::uint64_t allocatorCapacity) {
    if (queuePercent >= OVERLOADED_QUEUE_PERCENT) return true;
    if (allocatorCapacity == 0) return false;
    return static_cast<double>(allocatorUsed) * 100.0 / static_cast<double>(allocatorCapacity) >=
           OVERLOADED_ALLOCATOR_PERCENT;
}

boost::shared_ptr<util::consumption::Handler> Agent::getConsumptionHandler() { return getImpl().consumptionHandler_; }

std::int64_t Agent::getOsiTechnologyIndex() { return 0; }

bool Agent::isOsAgentCommunicationEnabled() const { return !isOrdwinModeFlagSet() && !isStandalone(); }

void Agent::setUp() {
    impl::AgentImpl& impl = getImpl();
    if (impl.setUpDone_) return;
    impl.setUpDone_ = true;
    Configuration& configuration = getConfiguration();
    createAgentStateHandler();
    const std::string directory = getProcessGroupConfigurationDir();
    impl.configFromServer_.reset();
    impl.configFromServer_ = std::make_unique<configuration::ConfigFromServer>(
        getLog(), directory, getAgentType(), impl.settings_.configurationPartFlags,
        [this](configuration::ConfigFromServer::Changed changed, configuration::ConfigFromServer::Source source) {
            onConfigurationUpdated(changed, source);
        });
    impl.configFromServer_->setRequestHook(
        [this](Protocols__Messages__Configuration__ConfigurationRequest* request,
               communication::MessageAllocator& allocator) { fillConfigurationRequest(request, allocator); });
    impl.configFromServer_->setResponseHook(
        [this](const communication::BaseMessageContext& context, configuration::ConfigFromServer::Source source) {
            return applyConfigurationResponse(context, source);
        });
    impl.configFromServer_->loadFromDisk();
    onConfigFromServerCreated();
    loadClusterRuntimeInfo();
    if (impl.settings_.computeProcessGroupId &&
        getFlagRegistry().getBoolFlag("debugProcessGroupIdNative", false)->get()) {
        recalculateProcessGroupId();
    }
    const std::int32_t processId = static_cast<std::int32_t>(getpid());
    impl.agentId_.store(
        impl::computeAgentId(impl.startTimeMillis_, processId, getHostName(), impl::readPidNamespace()));
    impl.tenantUUID_ = impl::replaceNonAscii(configuration.getTenant().toStdString());
    impl.tenantId_ = impl::computeTenantId(impl.tenantUUID_);
    const std::string token = configuration.getTenantToken().toStdString();
    impl.tenant_ = token.empty() ? impl.tenantUUID_ : token;
    impl.processId_.store(processId);
    try {
        util::AprSubPool pool(getPool());
        impl.installerVersion_ = configuration.getInstallerVersion(getAgentType(), "main",
                                                                   util::platform::getPlatformName(), pool.get());
    } catch (const std::exception&) {
        impl.installerVersion_ = util::Version(INSTALLER_VERSION_FALLBACK);
    }
    // A failed log file set-up leaves the console; the log says why.
    static_cast<void>(impl.setUpLogAging());
    impl.osApi_->setLog(getLog());
    impl.osApi_->setFlagRegistry(&getFlagRegistry());
    impl.osApi_->setDebugFlag(getFlagRegistry().getBoolFlag("debugAgentOsApiNative", false));
    if (!impl.timeProvider_) {
        impl.timeProvider_ = std::make_unique<util::TimeProvider>(getLog(), getPool());
        impl.setUpTimeSource();
        impl.timeProvider_.publish();
    }
    impl.consumptionHandler_ =
        boost::make_shared<util::consumption::Handler>(impl.timeProvider_.get(), &impl.flagRegistry_, impl.osApi_);
    static_cast<void>(impl.agentStateHandler_->readStateFile());
    impl.initCommonAgentProperties();
    impl.configFromServer_->setSupportAlertContext(*getSupportAlertContext());
    impl.suspensionDetection_->addListener(this, [&impl](std::int64_t durationMillis) {
        impl.sendIdentificationUpdate(durationMillis);
    });
}

void Agent::createAgentStateHandler() {
    impl::AgentImpl& impl = getImpl();
    const bool checkStateFile = usesServerConnection();
    const std::string path = getConfiguration().getAgentStateFilePath(getPool()).toStdString();
    impl.agentStateHandler_ = std::make_unique<AgentStateHandler>(
        getLog(), impl.agentState_.get(), [this](bool active) { onActiveStateChanged(active); }, path, checkStateFile);
}

void Agent::loadClusterRuntimeInfo() {
    if (getAgentType() == AGENT_TYPE_OS) return;
    util::AgentLog* log = getLog();
    try {
        const std::string directory = getProcessGroupConfigurationDir();
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Loading cluster runtime info from %s",
                      ClusterRuntimeInfo::getFilePath(directory).c_str());
        getImpl().updateClusterRuntimeInfo(ClusterRuntimeInfo::loadFromFile(directory));
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "No on-disk cache of cluster runtime info found: %s",
                      getExceptionMessage(error).c_str());
    }
}

std::map<std::int32_t, std::vector<std::string>> Agent::getDumpSupportingCollectors() {
    return getImpl().getDumpSupportingCollectors();
}

std::string Agent::getProcessGroupConfigurationDir() {
    impl::AgentImpl& impl = getImpl();
    util::AprSubPool pool(getPool());
    Configuration& configuration = getConfiguration();
    if (impl.processGroupConfigurationDirectory_.empty()) {
        impl.processGroupConfigurationDirectory_ =
            configuration.getRuntimeFilePath(getProcessGroupId(), isOrdwinModeFlagSet(), pool.get()).toStdString();
    }
    const std::string& directory = impl.processGroupConfigurationDirectory_;
    try {
        configuration.createProcessGroupConfigurationDir(util::String(directory), pool.get());
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "unable to create configuration path '%s': %s",
                      directory.c_str(), getExceptionMessage(error).c_str());
    }
    const std::string defaultDirectory = getDefaultRuntimeDirectory();
    for (const auto& file : DEFAULT_CONFIGURATION_FILES) {
        copyDefaultConfigurationFile(getLog(), pool.get(), defaultDirectory, directory, file[0], file[1]);
    }
    return directory;
}

std::string Agent::getDefaultRuntimeDirectory() {
    util::AprSubPool pool(getPool());
    return getConfiguration().getDefaultRuntimeDirectory(pool.get()).toStdString();
}

void copyDefaultConfigurationFile(util::Log* log, apr_pool_t* pool, const std::string& defaultDirectory,
                                  const std::string& targetDirectory, const std::string& defaultName,
                                  const std::string& targetName) {
    try {
        const std::string target = targetDirectory + targetName;
        const std::string source = defaultDirectory + defaultName;
        if (util::File::isReadable(target, pool)) return;
        if (util::File::isReadable(source, pool)) {
            util::File::copy(source, target, pool, DEFAULT_CONFIGURATION_FILE_PERMISSIONS, util::file::noopCallback);
        }
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "unable to copy default %s to '%s': %s", defaultName.c_str(),
                      targetDirectory.c_str(), Agent::getExceptionMessage(error).c_str());
    }
}

util::Properties* Agent::getAgentProperties() { return getImpl().agentProperties_.get(); }

technology::shared::Environment& Agent::getEnvironment() {
    impl::AgentImpl& impl = getImpl();
    std::call_once(impl.environmentOnce_,
                   [this, &impl] { impl.environment_.reset(new technology::shared::Environment(getLog())); });
    return *impl.environment_;
}

configuration::ConfigFromServer* Agent::getConfigFromServer() { return getImpl().configFromServer_.get(); }

std::unique_ptr<TimerFactory> Agent::createTimerFactory() { return std::make_unique<StandardTimerFactory>(this); }

std::unique_ptr<communication::IdentificationMessageFactory> Agent::createIdentificationMessageFactory() {
    return std::make_unique<StandardIdentificationMessageFactory>(*this);
}

bool Agent::initialize() {
    impl::AgentImpl& impl = getImpl();
    if (!impl.setUpDone_) {
        setUp();
        logAgentInfo();
    }
    impl.codePage_.store(util::ccsid::CCSID_ASCII7);
    try {
        impl.codePage_.store(static_cast<std::uint16_t>(impl.charsetHelper_.getSystemCodepage()));
    } catch (const std::exception& error) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Exception determining code page - assuming %s: %s",
                      impl.charsetHelper_.codepage2charset(util::ccsid::CCSID_ASCII7).c_str(),
                      getExceptionMessage(error).c_str());
    }
    if (impl.settings_.multiProcess) {
        startMultiProcessHandler();
        // Forks the companion: from here on this may be the companion's copy.
        multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
        if (handler != nullptr) static_cast<void>(handler->initialize());
    }
    bool result = true;
    impl.initializeProcessId_.store(static_cast<std::int32_t>(::getpid()));
    if (isCommunicatingProcess(getProcessType())) {
        if (!impl.stringCache_) impl.stringCache_ = createStringCache();
        std::unique_ptr<TimerFactory> timerFactory = createTimerFactory();
        impl.dispatcher_.reset(communication::Dispatcher::create(this, timerFactory->managedThreadsAvailable()));
        impl.dispatcher_.publish();
        createPeriodicMessageCenter(*timerFactory);
        timerFactory.reset();
        {
            // The first connection may already use the collectors cached at set-up.
            util::LockGuard guard(impl.clusterRuntimeInfoLock_);
            impl.dispatcher_->setServerUrlGroups(impl.clusterRuntimeInfo_.getCollectors());
        }
        impl.dispatcher_->start(
            [&impl](communication::Dispatcher* dispatcher, std::int32_t status, const std::string& message) {
                impl.doInitialSetup(*dispatcher, status, message);
            });
        impl.periodicMessageCenter_->start();
        if (!onCommunicationStarted()) return false;
        using IdentificationHandler = communication::detail::RequestHandler<IdentificationRequest>;
        IdentificationHandler::registerWith(
            *impl.dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION,
            std::make_shared<IdentificationHandler>([&impl](const IdentificationHandler::RequestContext& request,
                                                            communication::MessageAllocator& allocator) {
                return impl.handleIdentification(request, allocator);
            }),
            false);
        using PingHandler = communication::detail::RequestHandler<PingRequest>;
        PingHandler::registerWith(
            *impl.dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
            std::make_shared<PingHandler>(
                [&impl](const PingHandler::RequestContext& request, communication::MessageAllocator& allocator) {
                    return impl.handlePing(request, allocator);
                }),
            false);
        using StringHandler = communication::detail::RequestHandler<StringRequest>;
        StringHandler::registerWith(
            *impl.dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__STRING_RESOLUTION,
            std::make_shared<StringHandler>(
                [&impl](const StringHandler::RequestContext& request, communication::MessageAllocator& allocator) {
                    return impl.stringCache_->handleStringResolution(request, allocator);
                }),
            false);
        registerPeriodicTasks();
        result = initializeBeforeModules();
        {
            util::ReadLockGuard guard(impl.moduleLock_);
            for (module::Module* module : impl.modules_) {
                try {
                    module->initialize(*this);
                } catch (const std::exception& error) {
                    KESTROVA_LOGF(getLog(), util::Log::LOG_SEVERE, "Exception initializing module %s: %s",
                                  module->getName().c_str(), getExceptionMessage(error).c_str());
                }
            }
        }
        if (!onModulesInitialized()) result = false;
        multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
        if (handler != nullptr && getProcessType() == COMPANION) static_cast<void>(handler->initializeCompanion());
    }
    impl.initialized_.store(true);
    return result;
}

void Agent::createPeriodicMessageCenter(TimerFactory& timerFactory) {
    impl::AgentImpl& impl = getImpl();
    impl.periodicMessageCenter_.reset();
    if (getAgentType() == AGENT_TYPE_PLUGIN) {
        impl.periodicMessageCenter_ = std::make_unique<communication::NoopPeriodicMessageCenter>();
    } else {
        const Configuration& configuration = getConfiguration();
        impl.periodicMessageCenter_ = std::make_unique<communication::DispatcherPeriodicMessageCenter>(
            static_cast<std::int64_t>(configuration.getPeriodicTaskIntervalMs()), &timerFactory,
            impl.timeProvider_.get(), impl.clusterTimeProvider_.get(), impl.agentState_.get(), getLog(),
            createIdentificationMessageFactory(), createPathStatisticsMessageFactory(),
            createAutosensorStatisticsMessageFactory(), getFlagRegistry().getBoolFlag("debugPeriodicTasks", false),
            isOsAgentCommunicationEnabled(), impl.dispatcher_.get(),
            [&impl] { return impl.subAgentRegistry_->getSubAgentsSnapshot(); }, impl.agentStateHandler_.get(),
            static_cast<std::int64_t>(configuration.getSwitchUrlIntervalMs()));
    }
    impl.periodicMessageCenter_.publish();
}

void Agent::registerPeriodicTasks() {
    impl::AgentImpl& impl = getImpl();
    communication::PeriodicMessageCenter& center = *impl.periodicMessageCenter_;
    communication::PeriodicTaskSettings settings;
    settings.periods = 1;

    using ClusterRuntimeInfoTask = communication::detail::PeriodicRequestTaskHandler<ClusterRuntimeInfoRequest>;
    ClusterRuntimeInfoTask::registerWith(
        center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_RUNTIME_INFO,
        boost::make_shared<ClusterRuntimeInfoTask>(
            [&impl](communication::MessageAllocator& allocator) {
                return impl.createClusterRuntimeInfoRequest(allocator);
            },
            [&impl](const ClusterRuntimeInfoTask::ResponseContext& response) {
                impl.handleClusterRuntimeInfoResponse(response);
            }),
        settings, boost::function<void()>());

    settings.highPriority = true;
    ClusterTimeProvider& clusterTime = *impl.clusterTimeProvider_;
    using ClusterTimeTask = communication::detail::PeriodicRequestTaskHandler<ClusterTimeRequest>;
    ClusterTimeTask::registerWith(
        center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_TIME,
        boost::make_shared<ClusterTimeTask>(
            [&clusterTime](communication::MessageAllocator& allocator) {
                return clusterTime.createClusterTimeRequest(allocator);
            },
            [&clusterTime](const ClusterTimeTask::ResponseContext& response) {
                clusterTime.handleClusterTimeResponse(response);
            }),
        settings, boost::function<void()>());

    communication::PeriodicTaskSettings event;
    event.periods = 1;
    event.runImmediately = false;
    event.toAllServers = true;
    event.runWhenInactive = true;
    using AgentStateTask = communication::detail::PeriodicEventTaskHandler<AgentStateMessage>;
    AgentStateTask::registerWith(center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE,
                                 boost::make_shared<AgentStateTask>([&impl](communication::MessageAllocator& allocator) {
                                     return impl.createAgentStateEvent(allocator);
                                 }),
                                 event);
}

communication::PeriodicMessageCenter& Agent::getPeriodicMessageCenter() {
    communication::PeriodicMessageCenter* center = impl_ ? impl_->periodicMessageCenter_.load() : nullptr;
    if (center == nullptr) {
        KESTROVA_THROW(util::AssertionErrorException, "pimpl->periodicMessageCenter != nullptr");
    }
    return *center;
}

void Agent::setUpConfiguration(bool flag) {
    if (!isCommunicatingProcess(getProcessType())) return;
    if (getDispatcher() == nullptr) KESTROVA_THROW(util::AssertionErrorException, "getDispatcher() != NULL");
    impl::AgentImpl& impl = getImpl();
    if (impl.configFromServer_) impl.configFromServer_->registerPeriodicRequest(getPeriodicMessageCenter(), flag);
}

std::unique_ptr<communication::PathStatisticsMessageFactory> Agent::createPathStatisticsMessageFactory() {
    return std::make_unique<communication::NoopPathStatisticsMessageFactory>();
}

std::unique_ptr<communication::AutosensorStatisticsMessageFactory> Agent::createAutosensorStatisticsMessageFactory() {
    return std::make_unique<communication::NoopAutosensorStatisticsMessageFactory>();
}

bool Agent::onCommunicationStarted() { return true; }

bool Agent::initializeBeforeModules() { return true; }

bool Agent::onModulesInitialized() { return true; }

void Agent::onShutdownStarted(bool) {}

void Agent::onModulesShutDown(bool) {}

void Agent::recalculateProcessGroupId() { getImpl().computeProcessGroupId(); }

void Agent::shutdown(bool forkedChild) {
    impl::AgentImpl& impl = getImpl();
    // The host's explicit shutdown, its exit hook and a derived agent's
    // destructor may all ask: only the first shuts down.
    if (shuttingDown_.exchange(true)) return;
    onShutdownStarted(forkedChild);
    auto shutDownModule = [this, forkedChild](module::Module* module) {
        try {
            module->shutdown(*this, forkedChild);
        } catch (const std::exception& error) {
            if (!forkedChild) {
                KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Exception shutting down module %s: %s",
                              module->getName().c_str(), getExceptionMessage(error).c_str());
            }
        }
    };
    if (forkedChild) {
        for (module::Module* module : impl.modulesOfForkedChild()) shutDownModule(module);
    } else {
        util::ReadLockGuard guard(impl.moduleLock_);
        for (module::Module* module : impl.modules_) shutDownModule(module);
    }
    onModulesShutDown(forkedChild);
    impl.taskExecutor_.shutdown(forkedChild);
    const std::int32_t processType = getProcessType();
    const bool communicating = isCommunicatingProcess(processType);
    // A periodic request stuck at a stalled server would hold the stop (and the
    // host's exit) for its whole time-out.
    if (communicating && impl.dispatcher_ && !forkedChild) impl.dispatcher_->abortTransfers();
    if (communicating && impl.periodicMessageCenter_ && !forkedChild) impl.periodicMessageCenter_->stop();
    if (communicating && impl.dispatcher_) impl.dispatcher_->shutdown(forkedChild);
    multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
    if (handler != nullptr) handler->shutdown();
    stopMultiProcessHandler();
    util::AgentLog* log = getLog();
    if (!forkedChild) {
        if (processType == WORKER) return;
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Shutdown successful processType(%s)",
                      getProcessTypeName(processType));
    } else if (!impl.initialized_.load()) {
        KESTROVA_LOGF(log, util::Log::LOG_FINE, "New child pid(%d) was forked", static_cast<int>(getpid()));
    }
    if (communicating) {
        log->setFileLevel(util::Log::LOG_NONE);
        if (!(forkedChild && impl.initialized_.load())) log->closeFile();
    }
}

std::unique_ptr<AbstractCachedStrings> Agent::createStringCache() {
    impl::AgentImpl& impl = getImpl();
    const uint64_t threshold = impl.configuration_ ? impl.configuration_->getUncachedThresholdMs() : 30000;
    const int64_t thresholdMs = static_cast<int64_t>(std::min<uint64_t>(threshold, INT64_MAX));
    util::ISelfMonitoring* selfMonitoring =
        getFlagRegistry().getBoolFlag("debugEnableCachedStringsSelfMonitoringNative", false)->get()
            ? impl.selfMonitoring_.get()
            : nullptr;
    if (getFlagRegistry().getBoolFlag("debugEnableConcurrentCachedStringsNative", true)->get()) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Using ConcurrentCachedStrings for String Caching");
        return std::make_unique<ConcurrentCachedStrings>(getLog(), getPool(), getStringCacheSize(), thresholdMs, selfMonitoring,
                                                         getFlagRegistry());
    }
    KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Using CachedStrings for String Caching");
    return std::make_unique<CachedStrings>(getLog(), getPool(), getStringCacheSize(), thresholdMs, selfMonitoring,
                                           getFlagRegistry());
}

util::IStringCache* Agent::getStringCache() { return getImpl().stringCache_.get(); }

std::uint64_t Agent::getStringCacheSize() {
    impl::AgentImpl& impl = getImpl();
    return impl.configuration_ ? impl.configuration_->getStringCacheSize() : DEFAULT_STRING_CACHE_SIZE;
}

bool Agent::usesServerConnection() { return false; }

std::unique_ptr<Configuration> Agent::createConfiguration() {
    return std::make_unique<Configuration>(getLog(), getAgentType(), &getFlagRegistry());
}

void Agent::onForkPrepare() {}

void Agent::onForkParent() {}

void Agent::onForkChild() { shutdown(true); }

void Agent::fillInitialSetupRequest(Protocols__Messages__InitialSetupRequest* request,
                                    communication::MessageAllocator& allocator) {
    impl::AgentImpl& impl = getImpl();
    if (impl.configurationRequestInInitialSetup_ && impl.configFromServer_) {
        request->configurationrequest = impl.configFromServer_->createConfigurationRequest(allocator);
    }
    std::unique_ptr<communication::IdentificationMessageFactory> factory = createIdentificationMessageFactory();
    request->identification = factory->createIdentification(allocator);
    request->clusterruntimeinforequest = impl.createClusterRuntimeInfoRequest(allocator);
}

void Agent::onMessageAllocated(ProtobufCMessage*, communication::MessageAllocator&) {}

void Agent::handleInitialSetupResponse(const communication::BaseMessageContext& context) {
    impl::AgentImpl& impl = getImpl();
    const auto* response = reinterpret_cast<const Protocols__Messages__InitialSetupResponse*>(context.message);
    util::AgentLog* log = getLog();
    if (impl.configurationRequestInInitialSetup_) {
        if (response->configurationresponse == nullptr) {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Did not receive configuration response");
        } else if (impl.configFromServer_) {
            const communication::BaseMessageContext configuration(context, &response->configurationresponse->base);
            impl.configFromServer_->handleConfigurationResponse(configuration,
                                                                configuration::ConfigFromServer::FROM_INITIAL_SETUP);
        }
    }
    if (response->clusterruntimeinforesponse == nullptr) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Did not receive cluster runtimeinfo response");
    } else {
        impl.handleClusterRuntimeInfoResponse(
            communication::BaseMessageContext(context, &response->clusterruntimeinforesponse->base));
    }
    if (response->clustertimeresponse != nullptr) {
        const communication::BaseMessageContext clusterTime(context, &response->clustertimeresponse->base);
        impl.clusterTimeProvider_->handleClusterTimeResponse(clusterTime);
    }
}

void Agent::onInitialSetupDone(std::int32_t, const std::string&) {}

void Agent::fillAgentState(Protocols__Messages__Configuration__AgentState* state) {
    state->has_active = 1;
    state->active = getAgentState() == IAgentState::ACTIVE;
}

void Agent::onClusterRuntimeInfoUpdated(const std::map<std::int32_t, std::list<std::vector<std::string>>>&) {}

std::int32_t Agent::getAgentLibraryPath(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    // A failed lookup leaves the buffer empty; the caller sees an empty path.
    static_cast<void>(getConfiguration().getAgentLibraryPath(getPool(), buffer, size));
    buffer[size - 1] = '\0';
    return 0;
}

void Agent::onActiveStateChanged(bool) {}

void Agent::startMultiProcessHandler() {}

void Agent::stopMultiProcessHandler() {}

multiprocess::IMultiProcessHandler* Agent::getMultiProcessHandler() { return nullptr; }

void Agent::terminateIfRequested() {
    multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
    if (handler == nullptr || !handler->runCompanionIdle()) return;
    shutdown(false);
    // The companion is a copy of the host: the host's exit handlers belong to
    // the original process and may wait for threads that do not exist here.
    ::_exit(0);
}

void Agent::fillConfigurationRequest(Protocols__Messages__Configuration__ConfigurationRequest*,
                                     communication::MessageAllocator&) {}

std::uint32_t Agent::applyConfigurationResponse(const communication::BaseMessageContext&, std::int32_t) { return 0; }

void Agent::onConfigurationUpdated(std::uint32_t changed, std::int32_t) {
    impl::AgentImpl& impl = getImpl();
    if (!impl.configFromServer_) return;
    const bool enabled = impl.configFromServer_->isEnabled();
    // Always applied: the first load may change nothing and must still set the state.
    if (impl.agentStateHandler_) impl.agentStateHandler_->setActive(enabled);
    multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
    const configuration::RuntimeConfiguration* runtimeConfiguration = impl.configFromServer_->getRuntimeConfiguration();
    if ((changed & configuration::ConfigFromServer::RUNTIME_CONFIGURATION) != 0 && handler != nullptr &&
        runtimeConfiguration != nullptr) {
        const std::string& json = runtimeConfiguration->json;
        if (!handler->publishRuntimeConfiguration(runtimeConfiguration->revision, json.c_str(), json.size()) &&
            isCommunicatingProcess(getProcessType())) {
            KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING,
                          "Runtime configuration revision %ld size %lu couldn't be delegated to workers",
                          static_cast<long>(runtimeConfiguration->revision), static_cast<unsigned long>(json.size()));
        }
    }
    // Logged only on a change, so that periodic responses with nothing new stay quiet.
    if (changed == 0) return;
    KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Agent configuration updated; agent is now %sactive",
                  enabled ? "" : "in");
}

void Agent::onConfigFromServerCreated() {}

void Agent::onSensorConfigurationUpdated(const std::vector<std::int32_t>&, std::int32_t) {}

IClusterRuntimeInfoContainer* Agent::getClusterRuntimeInfoContainer() {
    return getImpl().clusterRuntimeInfoContainer_.get();
}

std::string Agent::getHostGroup() { return getImpl().processGroupIdData_->hostGroup; }

void Agent::addModule(module::Module* module) {
    if (module == nullptr) KESTROVA_THROW(util::IllegalArgumentException, "module != NULL");
    impl::AgentImpl& impl = getImpl();
    util::LockGuard guard(impl.moduleLock_);
    impl.modules_.push_back(module);
}

void Agent::removeModule(module::Module* module) {
    impl::AgentImpl& impl = getImpl();
    util::LockGuard guard(impl.moduleLock_);
    impl.modules_.erase(std::remove(impl.modules_.begin(), impl.modules_.end(), module), impl.modules_.end());
}

std::vector<module::Module*> Agent::getModules() {
    impl::AgentImpl& impl = getImpl();
    util::ReadLockGuard guard(impl.moduleLock_);
    return impl.modules_;
}

const AgentSettings& Agent::getAgentSettings() const { return getImpl().settings_; }

void Agent::setProcessType(std::int32_t processType) { processType_.store(processType); }

std::int32_t Agent::getProcessType() const { return processType_.load(); }

bool Agent::isShuttingDown() const { return shuttingDown_.load(); }

ProtobufCMessage* Agent::allocateMessage(communication::MessageAllocator& allocator) {
    ShutdownMessage message = ShutdownMessage::create(allocator);
    try {
        onMessageAllocated(message.base(), allocator);
    } catch (...) {
        communication::MessageAllocator::freeUnpacked(message.base());
        throw;
    }
    return message.base();
}

std::string Agent::getExceptionMessage(const std::exception& error) {
    const auto* base = dynamic_cast<const util::BaseException*>(&error);
    return base != nullptr ? base->getMessage() : std::string(error.what());
}

const processgroupid::ProcessGroupIdResult& Agent::getProcessGroupIdData() const {
    return getImpl().processGroupIdData_.get();
}

std::uint64_t Agent::getOsiId() const { return getImpl().processGroupIdData_->hostId; }

std::uint64_t Agent::getProcessGroupId() const { return getImpl().processGroupIdData_->groupId; }

std::uint64_t Agent::getProcessGroupNodeId() const { return getImpl().processGroupIdData_->nodeId; }

std::uint64_t Agent::getProcessGroupInstanceId() const { return getImpl().processGroupIdData_->groupInstanceId; }

std::int32_t Agent::getProcessGroupIdNumber() const { return getImpl().processGroupIdData_->processGroupType; }

std::string Agent::getProcessGroupIdText() const { return getImpl().processGroupIdData_->groupName; }

util::Version Agent::getInstallerVersion() const { return getImpl().installerVersion_; }

util::TaskExecutor& Agent::getTaskExecutor() { return getImpl().taskExecutor_; }

boost::shared_ptr<util::OsApi> Agent::getOsApi() { return getImpl().osApi_; }

bool Agent::isOrdwinMode() const { return isOrdwinModeFlagSet(); }

module::FileUpload* Agent::getFileUpload() { return getImpl().fileUpload_.get(); }

std::int32_t Agent::getProcessId() const { return getImpl().processId_.load(); }

std::uint32_t Agent::getInjectionMode() const { return getImpl().injectionMode_; }

std::int64_t Agent::getStartTimeMillis() const { return getImpl().startTimeMillis_; }

std::string Agent::getHostId() {
    const std::string overrideHostName = getConfiguration().getOverrideHostname().toStdString();
    if (!overrideHostName.empty()) return overrideHostName;
    const std::string hostIdVariable = util::environment::getPrefixedValue("HOST_ID");
    if (!hostIdVariable.empty()) return hostIdVariable;
    if (virtualization::paas::cf::isCloudFoundry()) {
        const std::string application = virtualization::paas::cf::getApplicationName(nullptr);
        if (!application.empty()) {
            const char* instance = util::environment::getenv("CF_INSTANCE_INDEX");
            return instance != nullptr ? application + "_" + instance : application;
        }
    }
    return getHostName();
}

std::unique_ptr<SupportAlertContext> Agent::getSupportAlertContext() {
    auto context = std::make_unique<SupportAlertContext>();
    context->supportAlertsDirectory = getConfiguration().getSupportAlertsDirectory(getPool()).toStdString();
    context->agentName = getImpl().name_;
    context->installerVersion = getInstallerVersion().toString();
    context->flagRegistry = &getFlagRegistry();
    context->log = getLog();
    context->standalone = isStandalone();
    return context;
}

AgentStateHandler* Agent::getAgentStateHandler() { return getImpl().agentStateHandler_.get(); }

}  // namespace agent
