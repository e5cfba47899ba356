/*
 * Builds, configures and tears down the services behind one agent object. The constructor makes
 * the log, the OS interface, the server session and the cluster information, and holds log lines
 * back until setUpLogAging can read the file and levels from the configuration. The later steps
 * depend on each other: the time provider reads the adopted configuration, and the consumption
 * handler and the common properties need the time provider. State changes and server-sent
 * configuration go back to the agent through callbacks that capture it by reference. The
 * destructor releases the services in a fixed order, because several hold raw pointers to others.
 */
#include "agent/impl/AgentImpl.h"

#include <apr_errno.h>
#include <apr_time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <boost/make_shared.hpp>

#include "agent/Agent.h"
#include "agent/AgentStateHandler.h"
#include "agent/AgentType.h"
#include "agent/Configuration.h"
#include "agent/IAgentState.h"
#include "agent/ProcessCommandLine.h"
#include "agent/ProcessType.h"
#include "agent/SecretMasking.h"
#include "agent/communication/Message.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/impl/ClusterInfo.h"
#include "agent/impl/ServerSession.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "protocols/messages/configuration.pb-c.h"
#include "technology/shared/Environment.h"
#include "util/AgentLog.h"
#include "util/AprPool.h"
#include "util/AssertionErrorException.h"
#include "util/Ccsid.h"
#include "util/DebugLog.h"
#include "util/ForkableLog.h"
#include "util/IpAddress.h"
#include "util/KeepUntilExit.h"
#include "util/OsApi.h"
#include "util/Properties.h"
#include "util/ThrowWithLocation.h"
#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"
#include "util/osapi/ICpu.h"
#include "util/osapi/INetwork.h"
#include "util/platform.h"
#include "virtualization/container/ContainerDetection.h"

namespace agent {
namespace impl {

namespace {

const std::size_t PLATFORM_TEXT_SIZE = 4096;

// The agent log level of a process-group library level.
int mapProcessGroupIdLevel(int level) {
    switch (level) {
        case 0:
            return util::Log::LOG_NONE;
        case 1:
            return util::Log::LOG_SEVERE;
        case 2:
            return util::Log::LOG_WARNING;
        case 3:
            return util::Log::LOG_INFO;
        case 4:
            return util::Log::LOG_DEBUG;
        // Negative levels land here as well as those above 4: a level this table does not know is
        // shown as severe, not dropped.
        default:
            return util::Log::LOG_SEVERE;
    }
}

// "[ a ][ b, c ]": each interface's addresses between brackets.
std::string describeHostAddresses(util::OsApi* osApi, util::FlagRegistry& flagRegistry) {
    // Without an OS interface or its network part the text is empty, and the caller stores it like
    // any other.
    if (osApi == nullptr || osApi->getNetwork() == nullptr) return std::string();
    // The query's debug lines follow their own flag for its duration.
    const util::FlagRegistry::BoolHandle previous = osApi->getDebugFlag();
    osApi->setDebugFlag(flagRegistry.getBoolFlag("debugHostAddressesNative", false));
    util::osapi::NetworkInterfaceMap interfaces;
    // A failed query is not reported: the text shows what it returned.
    static_cast<void>(osApi->getNetwork()->getInterfaceData(interfaces));
    osApi->setDebugFlag(previous);
    std::string text;
    for (const auto& entry : interfaces) {
        text += "[ ";
        // The flag restarts for each interface, so the comma stands only between addresses of the
        // same one. An interface without addresses still shows its brackets with nothing between
        // them.
        bool first = true;
        for (const util::osapi::NetworkInterfaceAddress& address : entry.second.addresses) {
            // formatIpAddress takes one record: byte 0 is 1 for IPv6 and 0 otherwise, and the
            // address bytes follow from offset 1. The address array may therefore fill at most 16
            // bytes.
            unsigned char record[17];
            record[0] = address.family == util::osapi::NetworkInterfaceAddress::IPV6 ? 1 : 0;
            std::memcpy(record + 1, address.address, sizeof address.address);
            if (!first) text += ", ";
            text += util::formatIpAddress(record);
            first = false;
        }
        text += " ]";
    }
    return text;
}

}  // namespace

// The process-group library calls these from C code: nothing may escape.
bool isProcessGroupIdLogEnabled(int level, void* context) {
    try {
        auto* impl = static_cast<AgentImpl*>(context);
        // Debug messages are decided by the flag alone; the log's own level is not asked here.
        if (level == 4) return impl->getFlagRegistry().getBoolFlag("debugProcessGroupIdNative", false)->get();
        const int mapped = mapProcessGroupIdLevel(level);
        util::AgentLog* log = impl->getLog();
        // Level 0 maps to LOG_NONE and is refused before the log is asked; the other levels also
        // need a log that has the mapped level enabled.
        return mapped != util::Log::LOG_NONE && log != nullptr && log->isEnabled(mapped);
    } catch (...) {
        return false;
    }
}

void logProcessGroupIdMessage(int level, const char* text, void* context) {
    try {
        // The filter is applied again here, so a message is held to the same rule whether or not
        // the library asked beforehand. A null text is dropped.
        if (text == nullptr || !isProcessGroupIdLogEnabled(level, context)) return;
        static_cast<AgentImpl*>(context)->getLog()->log(mapProcessGroupIdLevel(level), text);
    } catch (...) {
    }
}

std::unique_ptr<util::AgentLog> createAgentLog(apr_pool_t*, bool forkable) {
    if (forkable) return std::make_unique<util::ForkableLog>();
    return std::make_unique<util::AgentLog>();
}

// Members are built in the order the header declares them, not in the order of this list. The
// session and the cluster information receive *this while it is still under construction: their
// constructors may keep the reference, but must not use members declared after them, such as the
// configuration or the task executor.
AgentImpl::AgentImpl(const char* name, std::int32_t agentType, Agent& agent, const AgentSettings& settings)
    : agent_(agent),
      settings_(settings),
      log_(createAgentLog(pool_.get(), settings.forkableLog)),
      identity_(name, agentType),
      processGroupIdData_(),
      agentState_(settings.createAgentState()),
      osApi_(util::OsApi::create(&flagRegistry_, log_.get())),
      serverSession_(std::make_unique<ServerSession>(agent, *this)),
      clusterInfo_(std::make_unique<ClusterInfo>(agent, *this, settings)),
      agentProperties_(std::make_unique<util::Properties>(pool_.get(), true)),
      taskExecutor_(log_.get()) {
    // The log gets its console, origin and buffering before computeProcessGroupId, because the
    // process-group library can already log through the callbacks installed there. What is
    // buffered waits for setUpLogAging.
    log_->initConsole(stderr);
    log_->setDefaultOrigin(util::AgentLog::ORIGIN_NATIVE);
    log_->startBuffering();
    computeProcessGroupId();
    identity_.detectInjectionMode();
}

AgentImpl::~AgentImpl() {
    // A copy inherited through fork (initialised in another process): the
    // parent's threads, absent here, may have held or waited on the locks and
    // conditions of what they served, and destroying those could block for
    // ever. It is torn down as a forked child's, leaving such parts.
    const std::int32_t initializedIn = initializeProcessId_.load();
    // Initialised in process 100 and destroyed in its child 101, the object is inherited;
    // destroyed in 100, it is not. The value 0 means initialize never ran here, so there are no
    // agent threads to allow for and the normal tear-down applies.
    const bool inherited = initializedIn != 0 && initializedIn != static_cast<std::int32_t>(::getpid());
    const bool forkedChild = inherited;
    // Queued tasks may still log: the executor ends before the log goes.
    taskExecutor_.shutdown(forkedChild);
    // The center's tasks use the modules, the containers and the dispatcher:
    // its timers end before any of them goes.
    serverSession_->releasePeriodicMessageCenter(forkedChild);
    processGroupIdData_.reset();
    // The callbacks' context is this object. They are unhooked while the log still exists; left
    // installed, the library could call into a deleted object.
    processgroupid::processgroupid_setLogCallbacks(nullptr, nullptr, nullptr);
    builtInModules_.releaseAllButSelfMonitoring();
    configFromServer_.reset();
    clusterInfo_->releaseRuntimeInfo();
    serverSession_->releaseDispatcher(inherited);
    builtInModules_.releaseSelfMonitoring();
    configuration_.reset();
    // These keep pointers to the time provider and the log.
    consumptionHandler_.reset();
    osApi_.reset();
    if (agent_.getProcessType() == DEFAULT) {
        // The order matters: releasing the cluster time resets the log's clock and so needs the
        // log, and the time provider and the state handler were both given the log pointer. The
        // agent state goes after the handler that refers to it.
        clusterInfo_->releaseClusterTime(false);
        timeProvider_.reset();
        agentStateHandler_.reset();
        log_.reset();
        agentState_.reset();
    } else {
        // Workers and companions may still reach these through copies of the
        // agent's pointers (the log's clock, threads left from the fork).
        clusterInfo_->releaseClusterTime(true);
        util::keepUntilExit(std::move(timeProvider_));
        util::keepUntilExit(std::move(log_));
        util::keepUntilExit(std::move(agentState_));
    }
    // Does nothing after the first branch. After the second, the log and the agent state the
    // handler points to are still alive, since they were handed over to be kept until exit.
    agentStateHandler_.reset();
}

void AgentImpl::computeProcessGroupId() {
    // Installed even when the computation is switched off, and before the lookup, so that messages
    // from the lookup itself reach the log.
    processgroupid::processgroupid_setLogCallbacks(isProcessGroupIdLogEnabled, logProcessGroupIdMessage, this);
    if (settings_.computeProcessGroupId) {
        processGroupIdData_.reset(processgroupid::processgroupid_getForCurrentProcess());
    } else {
        processGroupIdData_.reset();
    }
}

int AgentImpl::setUpLogAging() {
    // Leaving here skips flushBuffered as well, so lines logged since construction stay buffered.
    if (!configuration_ || configuration_->getAgentName().toStdString().empty()) return APR_EGENERAL;
    const Configuration& configuration = *configuration_;
    const int fileLevel = configuration.getFileLogLevel();
    apr_status_t status = 0;
    if (fileLevel != util::Log::LOG_NONE) {
        std::string file = configuration.getLogFile().toStdString();
        // Without a configured file the path is built from parts: log directory /logs, type name
        // java and agent name web1 give /logs/java/vemoragent_web1.log.
        if (file.empty()) {
            file = configuration_->getLogDirectory(pool_.get()).toStdString() + "/" +
                   getAgentTypeName(static_cast<AgentType>(identity_.getAgentType())) + "/vemoragent_" +
                   configuration.getAgentName().toStdString() + ".log";
        }
        log_->setAgingDiagnostics(flagRegistry_.getBoolFlag("debugLogAgingNative", false)->get());
        // Any one of the three is enough to turn aging on: the flag, a standalone agent or the
        // ordwin mode.
        const bool shouldAge = flagRegistry_.getBoolFlag("agentlog.shouldAge", false)->get() || agent_.isStandalone() ||
                               agent_.isOrdwinMode();
        status = log_->initFile(file, configuration.getLogFileSize(), shouldAge);
    }
    log_->setFileLevel(fileLevel);
    const int consoleLevel = configuration.getConsoleLogLevel();
    // A console level of -1 means none was set, and the console follows the file level: file level
    // info with -1 gives info on both. Another value applies to the console alone.
    log_->setConsoleLevel(consoleLevel == -1 ? fileLevel : consoleLevel);
    // Any stream name but the exact text "stdout", an empty one included, selects stderr.
    log_->initConsole(configuration.getLogStream().toStdString() == "stdout" ? stdout : stderr);
    // Comes last, so that the buffered lines meet the final file, levels and stream. It is reached
    // even if initFile failed; the caller learns of that only through the returned status, which
    // stays 0 when file logging is off.
    log_->flushBuffered();
    return status;
}

// Reads the adopted configuration without a null check, so adoptConfiguration must have run. The
// calibration switch is applied before initialize, and a failed initialize is not reported.
void AgentImpl::setUpTimeSource() {
    if (flagRegistry_.getBoolFlag("debugDisableTscCalibrationNative", false)->get()) {
        timeProvider_->disableCalibration();
    }
    static_cast<void>(timeProvider_->initialize(static_cast<std::uint32_t>(configuration_->getTimerModeBits()),
                                                configuration_->getPmcCounter(), -1));
}

const char* AgentImpl::getAgentTechnologyName() const {
    // By agent type; null: the agent-type table's name.
    static const char* const NAMES[] = {nullptr,
                                        "kestrovajava",
                                        "rezadovaruvize",
                                        "dozadizadud",
                                        "dedudarazi",
                                        "kestrovaapache",
                                        "zizozivodi",
                                        "dozavozivovaze",
                                        "dadudizudadarev",
                                        "dovozevozad",
                                        "kestrovaphp",
                                        nullptr,
                                        "dididiraruru",
                                        "diridadorivozozudivu",
                                        "rovadiriroviro",
                                        "dozorivizezuv",
                                        nullptr,
                                        "kestrovavarnish",
                                        nullptr,
                                        "vadivoruzo",
                                        "zaderuvorirudozizeza",
                                        "dozadizadud"};
    // The type is the index into NAMES. Type 5 yields the entry at index 5; type 11 has a null
    // entry, and type 30 lies beyond the last index, 21, so both fall through to getAgentTypeName.
    // The range check must come before the array access.
    const std::int32_t agentType = identity_.getAgentType();
    if (agentType >= 0 && agentType < static_cast<std::int32_t>(sizeof NAMES / sizeof NAMES[0]) &&
        NAMES[agentType] != nullptr) {
        return NAMES[agentType];
    }
    return getAgentTypeName(static_cast<AgentType>(agentType));
}

void AgentImpl::initCommonAgentProperties() {
    if (!agentProperties_) KESTROVA_THROW(util::AssertionErrorException, "agentProperties != NULL");
    if (!timeProvider_) KESTROVA_THROW(util::AssertionErrorException, "timeProvider != NULL");
    util::Properties& properties = *agentProperties_;
    auto put = [&properties](const char* key, const std::string& value) {
        static_cast<void>(properties.put(util::String(key), util::String(value)));
    };
    // Runs a platform query on a stack buffer and copies the result. The query must leave a
    // terminated text within the given size, as the string is read up to its terminator.
    auto platformText = [](void (*query)(char*, size_t)) {
        char buffer[PLATFORM_TEXT_SIZE];
        query(buffer, sizeof buffer);
        return std::string(buffer);
    };
    // A missing OS interface, a missing CPU part or a failed query all end in "Unknown" instead of
    // a count; cores is read only after success.
    util::osapi::CoreCountInfo cores;
    const bool coresKnown =
        osApi_ && osApi_->getCpu() != nullptr && osApi_->getCpu()->getCoreCountData(cores).isSuccess();
    put("runtime.processors", coresKnown ? util::platform::format("%u", cores.logical[0]) : std::string("Unknown"));
    put("os.arch", platformText(util::platform::getMachine));
    put("os.name", platformText(util::platform::getSystemName));
    put("runtime.maxmemory", platformText(util::platform::getPhysicalMemoryText));
    put("os.version", platformText(util::platform::getKernelRelease));
    // The tick count is taken when this method runs, while the start date below comes from the
    // identity and was fixed earlier.
    put("agent.start.tickcount", util::platform::format("%lu", static_cast<unsigned long>(timeProvider_->getTicks())));
    put("agent.start.date", util::platform::format("%ld", static_cast<long>(identity_.getStartTimeMillis())));
    put("agent.host", agent_.getHostName());
    put("os.startuptime", util::platform::getSystemStartupTime());
    put("os.user", util::platform::getUserName());
    const util::DebugLog containerLog(log_.get(),
                                      flagRegistry_.getBoolFlag("debugVirtualizationDetectionNative", false));
    put("container.type",
        virtualization::container::toString(virtualization::container::detectContainerType(&containerLog)));
    put("host.addresses", describeHostAddresses(osApi_.get(), flagRegistry_));
    // The flag is filled while the command line is read, so that property has to be stored before
    // the one that reports truncation.
    bool truncated = false;
    put("agent.environment.commandLine", readShownProcessCommandLine(&truncated));
    put("agent.environment.commandLineMayBeTruncated", truncated ? "true" : "false");
}

void AgentImpl::setUpIdentity(Configuration& configuration) {
    identity_.complete(configuration, agent_.getHostName(), agent_.getPool());
}

const std::string& AgentImpl::getProcessGroupConfigurationDir(const std::function<std::string()>& locate) {
    // An empty string stands for "not located yet". If locate throws or answers with an empty
    // string, the next call therefore tries again.
    if (processGroupConfigurationDirectory_.empty()) processGroupConfigurationDirectory_ = locate();
    return processGroupConfigurationDirectory_;
}

bool AgentImpl::beginSetUp() {
    if (setUpDone_) return false;
    // Set at the beginning of set-up, so isSetUpDone is true while set-up still runs, and a set-up
    // that failed midway is not started a second time. The mark is a plain bool: two threads must
    // not call this at once.
    setUpDone_ = true;
    return true;
}

// The destructor compares this process ID with its own to recognise a copy inherited through fork.
void AgentImpl::markInitializeProcess() { initializeProcessId_.store(static_cast<std::int32_t>(::getpid())); }

void AgentImpl::determineCodePage() {
    // Stored before the lookup, so getCodePage has a usable value during the lookup and after a
    // failed one.
    codePage_.store(util::ccsid::CCSID_ASCII7);
    try {
        // Only the low 16 bits are kept, so the code page number must not exceed 65535.
        codePage_.store(static_cast<std::uint16_t>(charsetHelper_.getSystemCodepage()));
    } catch (const std::exception& error) {
        KESTROVA_LOGF(agent_.getLog(), util::Log::LOG_WARNING, "Exception determining code page - assuming %s: %s",
                      charsetHelper_.codepage2charset(util::ccsid::CCSID_ASCII7).c_str(),
                      Agent::getExceptionMessage(error).c_str());
    }
}

// The constructor created the OS interface with the log and flags of this object; this step passes
// those the agent's getters return and adds the debug flag, which describeHostAddresses swaps out
// for a while and then restores.
void AgentImpl::setUpOsApi() {
    osApi_->setLog(agent_.getLog());
    osApi_->setFlagRegistry(&agent_.getFlagRegistry());
    osApi_->setDebugFlag(agent_.getFlagRegistry().getBoolFlag("debugAgentOsApiNative", false));
}

// A second call returns at once and keeps the first clock. Publishing follows setUpTimeSource, so
// that other threads are not handed a provider whose clock is still being initialised.
void AgentImpl::setUpTimeProvider() {
    if (timeProvider_) return;
    timeProvider_ = std::make_unique<util::TimeProvider>(agent_.getLog(), agent_.getPool());
    setUpTimeSource();
    timeProvider_.publish();
}

void AgentImpl::createConsumptionHandler() {
    // The handler gets the time provider as a raw pointer, so setUpTimeProvider must come first,
    // and the destructor drops this reference before the provider. The OS interface is shared
    // instead.
    consumptionHandler_ = boost::make_shared<util::consumption::Handler>(timeProvider_.get(), &flagRegistry_, osApi_);
}

void AgentImpl::createAgentStateHandler(const std::string& stateFilePath, bool checkStateFile) {
    // The callback captures the agent itself, not this object, so the handler must not outlive the
    // agent.
    Agent& agent = agent_;
    agentStateHandler_ = std::make_unique<AgentStateHandler>(
        agent_.getLog(), agentState_.get(), [&agent](bool active) { agent.onActiveStateChanged(active); },
        stateFilePath, checkStateFile);
}

Configuration& AgentImpl::adoptConfiguration(std::unique_ptr<Configuration> configuration) {
    // An earlier configuration is deleted here, which invalidates references obtained from it. The
    // argument must not be null, as it is dereferenced on return.
    configuration_ = std::move(configuration);
    return *configuration_;
}

configuration::ConfigFromServer& AgentImpl::createConfigFromServer(const std::string& directory) {
    Agent& agent = agent_;
    // The old store is destroyed first; the assignment alone would build the new one while the old
    // still existed, possibly on the same directory.
    configFromServer_.reset();
    configFromServer_ = std::make_unique<configuration::ConfigFromServer>(
        agent_.getLog(), directory, agent_.getAgentType(), settings_.configurationPartFlags,
        [&agent](configuration::ConfigFromServer::Changed changed, configuration::ConfigFromServer::Source source) {
            agent.onConfigurationUpdated(changed, source);
        });
    // Both hooks are in place before the caller gets the store, so its first request and response
    // already pass through the agent.
    configFromServer_->setRequestHook(
        [&agent](Protocols__Messages__Configuration__ConfigurationRequest* request,
                 communication::MessageAllocator& allocator) { agent.fillConfigurationRequest(request, allocator); });
    configFromServer_->setResponseHook(
        [&agent](const communication::BaseMessageContext& context, configuration::ConfigFromServer::Source source) {
            return agent.applyConfigurationResponse(context, source);
        });
    return *configFromServer_;
}

technology::shared::Environment& AgentImpl::getEnvironment() {
    // Racing callers wait until the one creating the environment is done. If its constructor
    // throws, the once flag stays unset and the next call tries again.
    std::call_once(environmentOnce_,
                   [this] { environment_.reset(new technology::shared::Environment(agent_.getLog())); });
    return *environment_;
}

}  // namespace impl
}  // namespace agent
