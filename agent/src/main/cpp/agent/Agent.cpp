/*
 * Implements the agent's life from construction through set-up, start, forks and server messages
 * to shutdown. The state sits in one AgentImpl, reached through getImpl, which throws when there
 * is none, while a few accessors return null instead. The usual course is the constructor, then
 * initialize, which runs setUp first if that is still to be done, and finally shutdown, which acts
 * once. Between these steps it calls hooks that here do nothing or give a neutral answer. A
 * process-wide list of live agents serves the fork handlers and decides when libcurl is cleaned
 * up.
 */
#include "agent/Agent.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>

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
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "agent/communication/NoopAutosensorStatisticsMessageFactory.h"
#include "agent/communication/NoopPathStatisticsMessageFactory.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/configuration/RuntimeConfiguration.h"
#include "agent/impl/AgentImpl.h"
#include "agent/impl/ClusterInfo.h"
#include "agent/impl/ServerSession.h"
#include "agent/module/AgentSuspensionDetection.h"
#include "agent/module/FileUpload.h"
#include "agent/module/Module.h"
#include "agent/module/SelfMonitoring.h"
#include "agent/module/SubAgentRegistry.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/initialsetup.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "technology/shared/Environment.h"
#include "util/AgentLog.h"
#include "util/AgentVersion.h"
#include "util/AprLifecycle.h"
#include "util/AprPool.h"
#include "util/AssertionErrorException.h"
#include "util/BaseException.h"
#include "util/Environment.h"
#include "util/File.h"
#include "util/IllegalArgumentException.h"
#include "util/OsApi.h"
#include "util/Properties.h"
#include "util/StorageFolder.h"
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
// Stays true after the last agent is gone. pthread_atfork has no counterpart that unregisters, so
// installing again for a later agent would make each fork call the handlers twice.
bool forkHandlersInstalled = false;

// The answer of getStringCacheSize while no configuration exists.
const std::uint64_t DEFAULT_STRING_CACHE_SIZE = 5120;
// The dispatcher counts as overloaded from these fill levels on.
const double OVERLOADED_QUEUE_PERCENT = 80.0;
const double OVERLOADED_ALLOCATOR_PERCENT = 50.0;

// The fork handlers outlast the agents, so a fork with none alive has to find the null list and do
// nothing. A hook must not create or destroy an agent, as that would change the list under the
// loop.
template <class Hook>
void forEachLiveAgent(Hook hook) {
    if (liveAgents == nullptr) return;
    for (Agent* agent : *liveAgents) hook(*agent);
}

// The group folder's refusal, reported once per process.
std::atomic<bool> groupFolderFailureReported{false};

// Each copied when the process-group directory lacks it: default name, target name.
const char* const DEFAULT_CONFIGURATION_FILES[][2] = {{"/eimap", "/eimap"},
                                                      {"/runtimeConfiguration", "/runtimeConfiguration_v2"}};
// A copied default file is the user's alone, as every file of the group folder.
const mode_t DEFAULT_CONFIGURATION_FILE_MODE = 0600;

using ShutdownMessage =
    communication::Message<Protocols__Messages__ShutdownMessage, protocols__messages__shutdown_message__init>;

}  // namespace

// Runs in the forking thread before the fork; atforkParent and atforkChild follow, each in its own
// process. One registration serves every live agent, because the handlers walk the list.
void atforkPrepare() {
    forEachLiveAgent([](Agent& agent) { agent.onForkPrepare(); });
}

void atforkParent() {
    forEachLiveAgent([](Agent& agent) { agent.onForkParent(); });
}

// Only the thread that called fork exists in the child. Each agent copied there goes through
// onForkChild, which here means shutdown(true).
void atforkChild() {
    forEachLiveAgent([](Agent& agent) { agent.onForkChild(); });
}

std::size_t getLiveAgentCount() { return liveAgents != nullptr ? liveAgents->size() : 0; }

bool areForkHandlersInstalled() { return forkHandlersInstalled; }

// APR comes first, then libcurl, then AgentImpl, which receives this agent while it is still under
// construction. impl_ is assigned only after AgentImpl's constructor has returned, so a call back
// into getLog or getTimeProvider during that time gets null.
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
            // A failed registration only warns and leaves the flag false, so it is tried again the
            // next time a first agent creates the list.
            const int result = pthread_atfork(atforkPrepare, atforkParent, atforkChild);
            if (result != 0) {
                KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Unable to set fork handlers: %s",
                              std::strerror(result));
            } else {
                forkHandlersInstalled = true;
            }
        }
    }
    // Done only once AgentImpl exists, so the fork handlers do not meet an agent whose
    // construction failed.
    liveAgents->push_back(this);

    for (module::Module* module : impl_->getBuiltInModules().inRegistrationOrder(isOrdwinModeFlagSet()))
        addModule(module);
}

// Undoes the constructor step by step: modules leave the registry, the agent leaves the list,
// AgentImpl is deleted, then libcurl and APR follow. shutdown is not called from here, so a
// running agent has to be shut down beforehand.
Agent::~Agent() {
    impl_->getModules().clear();
    if (liveAgents != nullptr) {
        liveAgents->remove(this);
        // A null pointer, not an empty list, is the mark that no agent lives. The constructor, the
        // fork handlers and the libcurl clean-up below test for it.
        if (liveAgents->empty()) {
            delete liveAgents;
            liveAgents = nullptr;
        }
    }
    // Deleted while the pointer still refers to it: the dispatcher's shutdown
    // reaches the log through this agent.
    delete impl_.get();
    // Gives up ownership without deleting; otherwise the unique_ptr's own destructor would delete
    // AgentImpl a second time.
    static_cast<void>(impl_.release());
    // libcurl's global state is common to the agents, so only the last one takes it down, after
    // its AgentImpl is gone. aprTerminate runs for each agent, to match the aprInitialize of its
    // constructor.
    if (liveAgents == nullptr) curlGlobalCleanup();
    util::aprTerminate();
}

// Turns a missing AgentImpl into an exception. getLog, getTimeProvider and getDispatcher test
// impl_ themselves and return null, so their callers have to check the result instead.
impl::AgentImpl& Agent::getImpl() const {
    if (!impl_) KESTROVA_THROW(util::AssertionErrorException, "pimpl!=0");
    return *impl_;
}

util::AgentLog* Agent::getLog() { return impl_ ? impl_->getLog() : nullptr; }

util::FlagRegistry& Agent::getFlagRegistry() { return getImpl().getFlagRegistry(); }

util::TimeProvider* Agent::getTimeProvider() { return impl_ ? impl_->getTimeProvider() : nullptr; }

util::ISelfMonitoring* Agent::getSelfMonitoring() {
    return impl_ ? impl_->getBuiltInModules().getSelfMonitoring() : nullptr;
}

std::int32_t Agent::getAgentId() const { return static_cast<std::int32_t>(getImpl().getIdentity().getAgentId()); }

std::uint32_t Agent::getTenantId() const { return getImpl().getIdentity().getTenantId(); }

std::string Agent::getTenantUUID() const { return getImpl().getIdentity().getTenantUUID(); }

std::string Agent::getTenant() const { return getImpl().getIdentity().getTenant(); }

ClusterTimeProvider* Agent::getClusterTimeProvider() {
    return impl_ ? impl_->getClusterInfo().getClusterTimeProvider() : nullptr;
}

std::uint16_t Agent::getCodePage() const { return getImpl().getCodePage(); }

// A failed lookup does not throw. The text "unknown" is then also what getHostId returns when its
// other sources are empty.
std::string Agent::getHostName() const {
    try {
        return util::platform::getHostName();
    } catch (const std::exception&) {
        return "unknown";
    }
}

// The build number is filled in only when the Ordwin mode flag is set and is 0 otherwise, so
// builds of one revision then differ by timestamp alone.
util::Version Agent::getAgentVersion() const {
    return util::Version(util::version::getMajor(), util::version::getMinor(), util::version::getRevision(),
                         isOrdwinModeFlagSet() ? util::version::getBuild() : 0, util::version::getTimestamp());
}

communication::Dispatcher* Agent::getDispatcher() {
    return impl_ ? impl_->getServerSession().getDispatcher() : nullptr;
}

// Creates the configuration on first use and passes its ownership to AgentImpl, where later calls
// find it. Code that must not trigger the creation uses findConfiguration, as getStringCacheSize
// does.
Configuration& Agent::getConfiguration() {
    impl::AgentImpl& impl = getImpl();
    Configuration* configuration = impl.findConfiguration();
    return configuration != nullptr ? *configuration : impl.adoptConfiguration(createConfiguration());
}

apr_pool_t* Agent::getPool() { return getImpl().getPool(); }

AgentType Agent::getAgentType() const {
    return static_cast<AgentType>(impl_ ? impl_->getIdentity().getAgentType() : 0);
}

// Throws when there is no container, so a caller cannot mistake a made-up number for a server id.
// getClusterID follows the same rule.
apr_int32_t Agent::getAnyServerID() {
    IClusterRuntimeInfoContainer* container =
        impl_ ? impl_->getClusterInfo().getClusterRuntimeInfoContainer() : nullptr;
    if (container == nullptr) {
        KESTROVA_THROW(util::AssertionErrorException, "pimpl->clusterRuntimeInfoContainer != NULL");
    }
    return container->getRandomServerId();
}

apr_int32_t Agent::getClusterID() {
    IClusterRuntimeInfoContainer* container =
        impl_ ? impl_->getClusterInfo().getClusterRuntimeInfoContainer() : nullptr;
    if (container == nullptr) KESTROVA_THROW(util::AssertionErrorException, "pimpl->clusterRuntimeInfoContainer!=NULL");
    return container->getClusterId();
}

bool Agent::isStandalone() const { return false; }

bool Agent::isActive() { return getAgentState() == IAgentState::ACTIVE; }

// False stands both for a missing provider and for one that has no time yet; a missing AgentImpl
// throws.
bool Agent::hasClusterTime() {
    if (!impl_) KESTROVA_THROW(util::AssertionErrorException, "pimpl!=NULL");
    ClusterTimeProvider* provider = impl_->getClusterInfo().getClusterTimeProvider();
    return provider != nullptr && provider->hasClusterTime();
}

bool Agent::startedWithoutServer() { return impl_ && impl_->getServerSession().hasStartedWithoutServer(); }

std::int32_t Agent::getAgentState() const { return getImpl().getAgentState()->getState(); }

// Without a dispatcher there is no queue to measure, so the answer is false rather than an error.
bool Agent::isCommunicationOverloaded() {
    communication::Dispatcher* dispatcher = getDispatcher();
    if (dispatcher == nullptr) return false;
    const communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
    return isOverloaded(dispatcher->getAsyncQueuePercent(), allocator.getUsedBytes(), allocator.getCapacity());
}

// Either limit is enough, and both include their border. A queue at 80 percent is overloaded
// whatever the allocator holds. With the queue at 10 percent, 512 of 1024 bytes gives 50.0 and
// true, while 511 gives about 49.9 and false.
bool Agent::isOverloaded(double queuePercent, std::uint64_t allocatorUsed, std::uint64_t allocatorCapacity) {
    if (queuePercent >= OVERLOADED_QUEUE_PERCENT) return true;
    // Keeps the division below from dividing by zero; with a capacity of 0 the queue alone
    // decides.
    if (allocatorCapacity == 0) return false;
    return static_cast<double>(allocatorUsed) * 100.0 / static_cast<double>(allocatorCapacity) >=
           OVERLOADED_ALLOCATOR_PERCENT;
}

boost::shared_ptr<util::consumption::Handler> Agent::getConsumptionHandler() {
    return getImpl().getConsumptionHandler();
}

std::int64_t Agent::getOsiTechnologyIndex() { return 0; }

bool Agent::isOsAgentCommunicationEnabled() const { return !isOrdwinModeFlagSet() && !isStandalone(); }

// beginSetUp decides whether the work is done at all; when it returns false, nothing below runs.
// The order carries dependencies: the state handler takes its file path from the configuration, it
// must exist before its state file is read, and the store for server settings needs the
// process-group directory.
void Agent::setUp() {
    impl::AgentImpl& impl = getImpl();
    if (!impl.beginSetUp()) return;
    Configuration& configuration = getConfiguration();
    createAgentStateHandler();
    const std::string directory = getProcessGroupConfigurationDir();
    // Loads what the group directory holds before any communication is started, so the agent does
    // not depend on a server answer for its first settings.
    impl.createConfigFromServer(directory).loadFromDisk();
    onConfigFromServerCreated();
    loadClusterRuntimeInfo();
    // Needs both the setting and the debug flag; the flag is looked up only when the setting is
    // on.
    if (impl.getSettings().computeProcessGroupId &&
        getFlagRegistry().getBoolFlag("debugProcessGroupIdNative", false)->get()) {
        recalculateProcessGroupId();
    }
    impl.setUpIdentity(configuration);
    // A failed log file set-up leaves the console; the log says why.
    static_cast<void>(impl.setUpLogAging());
    impl.setUpOsApi();
    impl.setUpTimeProvider();
    impl.createConsumptionHandler();
    static_cast<void>(impl.getAgentStateHandler()->readStateFile());
    impl.initCommonAgentProperties();
    // The context object lives only until the end of this statement, so the store must not keep a
    // reference to it.
    impl.getConfigFromServer()->setSupportAlertContext(*getSupportAlertContext());
    impl.getServerSession().listenForSuspensions();
}

// The second argument follows usesServerConnection, which answers false here, so the state file
// check is off unless an agent says otherwise.
void Agent::createAgentStateHandler() {
    const bool checkStateFile = usesServerConnection();
    const std::string path = getConfiguration().getAgentStateFilePath(getPool()).toStdString();
    getImpl().createAgentStateHandler(path, checkStateFile);
}

void Agent::loadClusterRuntimeInfo() { getImpl().getClusterInfo().loadFromCacheFile(); }

std::map<std::int32_t, std::vector<std::string>> Agent::getDumpSupportingCollectors() {
    return getImpl().getClusterInfo().getDumpSupportingCollectors();
}

// Returns the path even when the directory could not be created, so a caller cannot take the
// result as proof that the folder is usable. When creation succeeds, each call also tries to fill
// in the default files that are still missing.
std::string Agent::getProcessGroupConfigurationDir() {
    impl::AgentImpl& impl = getImpl();
    util::AprSubPool pool(getPool());
    Configuration& configuration = getConfiguration();
    const std::string& directory = impl.getProcessGroupConfigurationDir([&] {
        return configuration.getRuntimeFilePath(getProcessGroupId(), isOrdwinModeFlagSet(), pool.get()).toStdString();
    });
    try {
        configuration.createProcessGroupConfigurationDir(util::String(directory), pool.get());
    } catch (const std::exception& error) {
        // Nothing is read from or copied into a folder that is not this user's;
        // said once, as each use of the folder asks again.
        if (!groupFolderFailureReported.exchange(true)) {
            KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "unable to create configuration path '%s': %s",
                          directory.c_str(), getExceptionMessage(error).c_str());
        }
        return directory;
    }
    const std::string defaultDirectory = getDefaultRuntimeDirectory();
    for (const auto& file : DEFAULT_CONFIGURATION_FILES) {
        copyDefaultConfigurationFile(getLog(), pool.get(), defaultDirectory, directory, file[0], file[1]);
    }
    return directory;
}

std::string Agent::getDefaultRuntimeDirectory() {
    // The sub-pool ends with this method, so the path leaves it as a std::string that owns its
    // text.
    util::AprSubPool pool(getPool());
    return getConfiguration().getDefaultRuntimeDirectory(pool.get()).toStdString();
}

// Copies one default file if the target is not there yet; an existing regular file stays as it is,
// so changes made to it survive. A missing or unreadable source is no error and is passed over
// silently. Exceptions end here in a warning, so one failing file does not keep the caller's loop
// from the next.
void copyDefaultConfigurationFile(util::Log* log, apr_pool_t* pool, const std::string& defaultDirectory,
                                  const std::string& targetDirectory, const std::string& defaultName,
                                  const std::string& targetName) {
    try {
        const std::string source = defaultDirectory + defaultName;
        // The name is used relative to the opened folder, so the leading slash has to go:
        // "/runtimeConfiguration_v2" becomes "runtimeConfiguration_v2". A name made of slashes
        // alone makes substr throw, which ends in the warning below.
        const std::string name = targetName.substr(targetName.find_first_not_of('/'));
        // Written through the group folder itself, never through a link in it.
        const util::FileDescriptor folder = util::file::openFolder(targetDirectory, util::file::FolderUse::OWN, false);
        if (util::file::isRegularFileAt(folder.get(), name) || !util::File::isReadable(source, pool)) return;
        const std::vector<unsigned char> bytes = util::File::loadBytes(source, pool, 0, util::File::WHOLE_FILE);
        util::file::saveAt(folder.get(), name, targetDirectory + targetName, bytes.data(), bytes.size(),
                           DEFAULT_CONFIGURATION_FILE_MODE);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "unable to copy default %s to '%s': %s", defaultName.c_str(),
                      targetDirectory.c_str(), Agent::getExceptionMessage(error).c_str());
    }
}

util::Properties* Agent::getAgentProperties() { return getImpl().getAgentProperties(); }

technology::shared::Environment& Agent::getEnvironment() { return getImpl().getEnvironment(); }

configuration::ConfigFromServer* Agent::getConfigFromServer() { return getImpl().getConfigFromServer(); }

std::unique_ptr<TimerFactory> Agent::createTimerFactory() { return std::make_unique<StandardTimerFactory>(this); }

std::unique_ptr<communication::IdentificationMessageFactory> Agent::createIdentificationMessageFactory() {
    return std::make_unique<StandardIdentificationMessageFactory>(*this);
}

// Brings the agent up in the order set-up, fork, communication, modules. The result is false when
// one of the three start hooks reports failure; a module that throws is logged and does not change
// the result.
bool Agent::initialize() {
    impl::AgentImpl& impl = getImpl();
    if (!impl.isSetUpDone()) {
        setUp();
        logAgentInfo();
    }
    impl.determineCodePage();
    // fork copies only the calling thread, so the companion is split off before the communication
    // below is started. Threads started earlier would be missing in the copy.
    if (impl.getSettings().multiProcess) {
        startMultiProcessHandler();
        // Forks the companion: from here on this may be the companion's copy.
        multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
        if (handler != nullptr) static_cast<void>(handler->initialize());
    }
    bool result = true;
    impl.markInitializeProcess();
    // The process type is read after the fork, so each process decides for itself. One that does
    // not communicate gets no dispatcher, initializes no modules and goes straight to
    // markInitialized.
    if (isCommunicatingProcess(getProcessType())) {
        impl::ServerSession& session = impl.getServerSession();
        session.ensureStringCache();
        // The factory is needed only while the dispatcher and the periodic message center are
        // created. It is gone before communication starts, so neither may keep a pointer to it.
        std::unique_ptr<TimerFactory> timerFactory = createTimerFactory();
        session.createDispatcher(timerFactory->managedThreadsAvailable());
        session.createPeriodicMessageCenter(*timerFactory);
        timerFactory.reset();
        impl.getClusterInfo().useCachedCollectors();
        session.startCommunication();
        // False ends the start at this point: request handlers, periodic tasks and modules are
        // left out, and markInitialized is not reached.
        if (!onCommunicationStarted()) return false;
        session.registerRequestHandlers();
        session.registerPeriodicTasks();
        // A false is remembered but does not stop the modules from being initialized. A later true
        // from onModulesInitialized does not turn it back.
        result = initializeBeforeModules();
        impl.getModules().forEach([this](module::Module* module) {
            // Caught for each module separately, so that one failing module does not keep the next
            // from starting.
            try {
                module->initialize(*this);
            } catch (const std::exception& error) {
                KESTROVA_LOGF(getLog(), util::Log::LOG_SEVERE, "Exception initializing module %s: %s",
                              module->getName().c_str(), getExceptionMessage(error).c_str());
            }
        });
        if (!onModulesInitialized()) result = false;
        multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
        // Comes after the modules, so the companion's own step finds them already initialized.
        if (handler != nullptr && getProcessType() == COMPANION) static_cast<void>(handler->initializeCompanion());
    }
    impl.markInitialized();
    return result;
}

communication::PeriodicMessageCenter& Agent::getPeriodicMessageCenter() {
    communication::PeriodicMessageCenter* center =
        impl_ ? impl_->getServerSession().getPeriodicMessageCenter() : nullptr;
    if (center == nullptr) {
        KESTROVA_THROW(util::AssertionErrorException, "pimpl->periodicMessageCenter != nullptr");
    }
    return *center;
}

// A process that does not communicate returns quietly. In a communicating one the dispatcher must
// already exist, so this belongs after createDispatcher in initialize; calling it earlier throws.
void Agent::setUpConfiguration(bool flag) {
    if (!isCommunicatingProcess(getProcessType())) return;
    if (getDispatcher() == nullptr) KESTROVA_THROW(util::AssertionErrorException, "getDispatcher() != NULL");
    configuration::ConfigFromServer* store = getImpl().getConfigFromServer();
    if (store != nullptr) store->registerPeriodicRequest(getPeriodicMessageCenter(), flag);
}

std::unique_ptr<communication::PathStatisticsMessageFactory> Agent::createPathStatisticsMessageFactory() {
    return std::make_unique<communication::NoopPathStatisticsMessageFactory>();
}

std::unique_ptr<communication::AutosensorStatisticsMessageFactory> Agent::createAutosensorStatisticsMessageFactory() {
    return std::make_unique<communication::NoopAutosensorStatisticsMessageFactory>();
}

// This and the two hooks that follow answer true, which lets initialize run through to its end
// with a true result.
bool Agent::onCommunicationStarted() { return true; }

bool Agent::initializeBeforeModules() { return true; }

bool Agent::onModulesInitialized() { return true; }

void Agent::onShutdownStarted(bool) {}

void Agent::onModulesShutDown(bool) {}

void Agent::recalculateProcessGroupId() { getImpl().computeProcessGroupId(); }

// Stops the users before the things they use: modules, then the task executor, then communication,
// then the multi-process handler, and the log last. forkedChild tells the parts that they run in a
// child, where the other threads of the parent do not exist.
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
            // In a forked child a failing module is passed over without a log line. In both cases
            // the exception stops here and the remaining modules still get their turn.
            if (!forkedChild) {
                KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "Exception shutting down module %s: %s",
                              module->getName().c_str(), getExceptionMessage(error).c_str());
            }
        }
    };
    if (forkedChild) {
        impl.getModules().forEachOfForkedChild(shutDownModule);
    } else {
        impl.getModules().forEach(shutDownModule);
    }
    onModulesShutDown(forkedChild);
    impl.getTaskExecutor().shutdown(forkedChild);
    const std::int32_t processType = getProcessType();
    const bool communicating = isCommunicatingProcess(processType);
    if (communicating) impl.getServerSession().stopCommunication(forkedChild);
    multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
    if (handler != nullptr) handler->shutdown();
    stopMultiProcessHandler();
    util::AgentLog* log = getLog();
    if (!forkedChild) {
        // A worker leaves without the closing message and without touching the level or the file
        // of the log.
        if (processType == WORKER) return;
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Shutdown successful processType(%s)", getProcessTypeName(processType));
    } else if (!impl.isInitialized()) {
        KESTROVA_LOGF(log, util::Log::LOG_FINE, "New child pid(%d) was forked", static_cast<int>(getpid()));
    }
    if (communicating) {
        // Comes last because the steps above still write to the log. The file level is lowered in
        // every process that communicates; the file itself stays open in a forked child of an
        // initialized agent and is closed otherwise.
        log->setFileLevel(util::Log::LOG_NONE);
        if (!(forkedChild && impl.isInitialized())) log->closeFile();
    }
}

util::IStringCache* Agent::getStringCache() { return getImpl().getServerSession().getStringCache(); }

// Uses findConfiguration so that asking for the size does not create a configuration as a side
// effect; until there is one, the answer is 5120.
std::uint64_t Agent::getStringCacheSize() {
    const Configuration* configuration = getImpl().findConfiguration();
    return configuration != nullptr ? configuration->getStringCacheSize() : DEFAULT_STRING_CACHE_SIZE;
}

bool Agent::usesServerConnection() { return false; }

std::unique_ptr<Configuration> Agent::createConfiguration() {
    return std::make_unique<Configuration>(getLog(), getAgentType(), &getFlagRegistry());
}

void Agent::onForkPrepare() {}

void Agent::onForkParent() {}

// Shuts down the child's copy of the agent right after the fork. The prepare and parent hooks do
// nothing, so the agent in the parent carries on as before.
void Agent::onForkChild() { shutdown(true); }

// The configuration request is added only when the session sends it with the initial setup and the
// store exists. handleInitialSetupResponse tests the same session setting, so both ends have to
// agree on it.
void Agent::fillInitialSetupRequest(Protocols__Messages__InitialSetupRequest* request,
                                    communication::MessageAllocator& allocator) {
    impl::AgentImpl& impl = getImpl();
    configuration::ConfigFromServer* store = impl.getConfigFromServer();
    if (impl.getServerSession().isConfigurationRequestInInitialSetup() && store != nullptr) {
        request->configurationrequest = store->createConfigurationRequest(allocator);
    }
    std::unique_ptr<communication::IdentificationMessageFactory> factory = createIdentificationMessageFactory();
    request->identification = factory->createIdentification(allocator);
    request->clusterruntimeinforequest = impl.getClusterInfo().createClusterRuntimeInfoRequest(allocator);
}

void Agent::onMessageAllocated(ProtobufCMessage*, communication::MessageAllocator&) {}

// The nested responses are optional, so each is tested for null before use. A missing runtime info
// response brings a warning, as does a missing configuration response if one was asked for; a
// missing cluster time is passed over silently.
void Agent::handleInitialSetupResponse(const communication::BaseMessageContext& context) {
    impl::AgentImpl& impl = getImpl();
    const auto* response = reinterpret_cast<const Protocols__Messages__InitialSetupResponse*>(context.message);
    util::AgentLog* log = getLog();
    if (impl.getServerSession().isConfigurationRequestInInitialSetup()) {
        configuration::ConfigFromServer* store = impl.getConfigFromServer();
        if (response->configurationresponse == nullptr) {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Did not receive configuration response");
        } else if (store != nullptr) {
            // Gives the nested message a context made from the outer one, so the store can handle
            // it like a configuration response that came alone. FROM_INITIAL_SETUP tells it where
            // the response came from.
            const communication::BaseMessageContext configuration(context, &response->configurationresponse->base);
            store->handleConfigurationResponse(configuration, configuration::ConfigFromServer::FROM_INITIAL_SETUP);
        }
    }
    if (response->clusterruntimeinforesponse == nullptr) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Did not receive cluster runtimeinfo response");
    } else {
        impl.getClusterInfo().handleClusterRuntimeInfoResponse(
            communication::BaseMessageContext(context, &response->clusterruntimeinforesponse->base));
    }
    if (response->clustertimeresponse != nullptr) {
        const communication::BaseMessageContext clusterTime(context, &response->clustertimeresponse->base);
        impl.getClusterInfo().getClusterTimeProvider()->handleClusterTimeResponse(clusterTime);
    }
}

void Agent::onInitialSetupDone(std::int32_t, const std::string&) {}

void Agent::fillAgentState(Protocols__Messages__Configuration__AgentState* state) {
    // active is an optional protobuf field and would not be sent without this marker, even when it
    // is true.
    state->has_active = 1;
    state->active = getAgentState() == IAgentState::ACTIVE;
}

void Agent::onClusterRuntimeInfoUpdated(const std::map<std::int32_t, std::list<std::vector<std::string>>>&) {}

// Returns 0 in every case, so the buffer is the only sign of whether a path was found. With a null
// buffer or a size of 0 nothing is written.
std::int32_t Agent::getAgentLibraryPath(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    // A failed lookup leaves the buffer empty; the caller sees an empty path.
    static_cast<void>(getConfiguration().getAgentLibraryPath(getPool(), buffer, size));
    // Guarantees a terminator even if the path fills the buffer: with size 8, at most the
    // characters at index 0 to 6 remain and index 7 is the end.
    buffer[size - 1] = '\0';
    return 0;
}

void Agent::onActiveStateChanged(bool) {}

void Agent::startMultiProcessHandler() {}

void Agent::stopMultiProcessHandler() {}

multiprocess::IMultiProcessHandler* Agent::getMultiProcessHandler() { return nullptr; }

// Returns normally when there is no handler or runCompanionIdle answers false; otherwise it does
// not return. The shutdown has to come first, because _exit runs no destructors and no exit
// handlers that could still close things.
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

// changed is a set of bits naming the parts that are new, and 0 means nothing changed. The active
// state is passed on regardless of it, while publishing and the log line depend on it.
void Agent::onConfigurationUpdated(std::uint32_t changed, std::int32_t) {
    impl::AgentImpl& impl = getImpl();
    configuration::ConfigFromServer* store = impl.getConfigFromServer();
    if (store == nullptr) return;
    const bool enabled = store->isEnabled();
    // Always applied: the first load may change nothing and must still set the state.
    AgentStateHandler* stateHandler = impl.getAgentStateHandler();
    if (stateHandler != nullptr) stateHandler->setActive(enabled);
    multiprocess::IMultiProcessHandler* handler = getMultiProcessHandler();
    const configuration::RuntimeConfiguration* runtimeConfiguration = store->getRuntimeConfiguration();
    // Hands the configuration on only if its bit is set and both the handler and the configuration
    // exist. When publishing fails, only the communicating process warns; other processes pass
    // over it.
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
    // The format ends in "%sactive", so an empty string gives "active" and "in" gives "inactive".
    KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Agent configuration updated; agent is now %sactive",
                  enabled ? "" : "in");
}

void Agent::onConfigFromServerCreated() {}

void Agent::onSensorConfigurationUpdated(const std::vector<std::int32_t>&, std::int32_t) {}

IClusterRuntimeInfoContainer* Agent::getClusterRuntimeInfoContainer() {
    return getImpl().getClusterInfo().getClusterRuntimeInfoContainer();
}

std::string Agent::getHostGroup() { return getImpl().getProcessGroupIdData().hostGroup; }

// Refuses null with an exception, so the loops in initialize and shutdown can use each pointer
// unchecked. Adding a module does not initialize it; that happens when initialize walks the
// registry.
void Agent::addModule(module::Module* module) {
    if (module == nullptr) KESTROVA_THROW(util::IllegalArgumentException, "module != NULL");
    getImpl().getModules().add(module);
}

void Agent::removeModule(module::Module* module) { getImpl().getModules().remove(module); }

std::vector<module::Module*> Agent::getModules() { return getImpl().getModules().get(); }

const AgentSettings& Agent::getAgentSettings() const { return getImpl().getSettings(); }

// initialize and shutdown choose their branches by this value, so it has to be set before they
// read it. Until then it is DEFAULT, given in the constructor.
void Agent::setProcessType(std::int32_t processType) { processType_.store(processType); }

std::int32_t Agent::getProcessType() const { return processType_.load(); }

bool Agent::isShuttingDown() const { return shuttingDown_.load(); }

// On a normal return the new message passes to the caller. If onMessageAllocated throws, the
// message is freed here, since nobody else holds the pointer, and the exception travels on.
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

// BaseException carries its text in getMessage, other exceptions in what(). Casting a pointer
// gives null for those others instead of throwing.
std::string Agent::getExceptionMessage(const std::exception& error) {
    const auto* base = dynamic_cast<const util::BaseException*>(&error);
    return base != nullptr ? base->getMessage() : std::string(error.what());
}

// The host and process-group accessors below each read one field of this same result, so values
// from several calls belong together as long as recalculateProcessGroupId does not run in between.
const processgroupid::ProcessGroupIdResult& Agent::getProcessGroupIdData() const {
    return getImpl().getProcessGroupIdData();
}

std::uint64_t Agent::getOsiId() const { return getImpl().getProcessGroupIdData().hostId; }

std::uint64_t Agent::getProcessGroupId() const { return getImpl().getProcessGroupIdData().groupId; }

std::uint64_t Agent::getProcessGroupNodeId() const { return getImpl().getProcessGroupIdData().nodeId; }

std::uint64_t Agent::getProcessGroupInstanceId() const { return getImpl().getProcessGroupIdData().groupInstanceId; }

std::int32_t Agent::getProcessGroupIdNumber() const { return getImpl().getProcessGroupIdData().processGroupType; }

std::string Agent::getProcessGroupIdText() const { return getImpl().getProcessGroupIdData().groupName; }

util::Version Agent::getInstallerVersion() const { return getImpl().getIdentity().getInstallerVersion(); }

util::TaskExecutor& Agent::getTaskExecutor() { return getImpl().getTaskExecutor(); }

boost::shared_ptr<util::OsApi> Agent::getOsApi() { return getImpl().getOsApi(); }

bool Agent::isOrdwinMode() const { return isOrdwinModeFlagSet(); }

module::FileUpload* Agent::getFileUpload() { return getImpl().getBuiltInModules().getFileUpload(); }

std::int32_t Agent::getProcessId() const { return getImpl().getIdentity().getProcessId(); }

std::uint32_t Agent::getInjectionMode() const { return getImpl().getIdentity().getInjectionMode(); }

std::int64_t Agent::getStartTimeMillis() const { return getImpl().getIdentity().getStartTimeMillis(); }

// The first source that is not empty wins: the configured override, then the HOST_ID variable,
// then on Cloud Foundry the application name, and last the host name.
std::string Agent::getHostId() {
    const std::string overrideHostName = getConfiguration().getOverrideHostname().toStdString();
    if (!overrideHostName.empty()) return overrideHostName;
    const std::string hostIdVariable = util::environment::getPrefixedValue("HOST_ID");
    if (!hostIdVariable.empty()) return hostIdVariable;
    if (virtualization::paas::cf::isCloudFoundry()) {
        const std::string application = virtualization::paas::cf::getApplicationName(nullptr);
        if (!application.empty()) {
            // The index keeps instances of one application apart: "shop" with index 2 becomes
            // "shop_2". Without the variable the id is just "shop".
            const char* instance = util::environment::getenv("CF_INSTANCE_INDEX");
            return instance != nullptr ? application + "_" + instance : application;
        }
    }
    return getHostName();
}

// flagRegistry and log are pointers to objects of the agent, so the context must not be used after
// the agent is gone, although the caller owns the context itself.
std::unique_ptr<SupportAlertContext> Agent::getSupportAlertContext() {
    auto context = std::make_unique<SupportAlertContext>();
    context->supportAlertsDirectory = getConfiguration().getSupportAlertsDirectory(getPool()).toStdString();
    context->agentName = getImpl().getIdentity().getName();
    context->installerVersion = getInstallerVersion().toString();
    context->flagRegistry = &getFlagRegistry();
    context->log = getLog();
    context->standalone = isStandalone();
    return context;
}

}  // namespace agent
