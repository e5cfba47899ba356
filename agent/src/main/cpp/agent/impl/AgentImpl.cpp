#include "agent/impl/AgentImpl.h"

#include <apr_errno.h>
#include <apr_time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

#include <boost/make_shared.hpp>

#include "agent/Agent.h"
#include "agent/AgentStateHandler.h"
#include "agent/AgentType.h"
#include "agent/CachedStrings.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/ConcurrentCachedStrings.h"
#include "agent/Configuration.h"
#include "agent/IAgentState.h"
#include "agent/IClusterRuntimeInfoContainer.h"
#include "agent/IClusterTimeContainer.h"
#include "agent/ProcessCommandLine.h"
#include "agent/ProcessType.h"
#include "agent/StandardIdentificationMessageFactory.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/DispatcherPeriodicMessageCenter.h"
#include "agent/communication/IllegalResponseException.h"
#include "agent/communication/Message.h"
#include "agent/communication/NoResponseException.h"
#include "agent/communication/NoopPeriodicMessageCenter.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/communication/Request.h"
#include "agent/communication/RequestHandlers.h"
#include "agent/communication/SyncRequest.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/module/AgentSuspensionDetection.h"
#include "agent/module/FileProvider.h"
#include "agent/module/FileUpload.h"
#include "agent/module/SelfMonitoring.h"
#include "agent/module/SubAgentRegistry.h"
#include "agent/module/SupportArchiveUpload.h"
#include "agent/module/metrics/SelfMonitoringModule.h"
#include "agent/supportalert/CollectorMap.h"
#include "processgroupid/LibcVendor.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessGroupIdLog.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/initialsetup.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "technology/shared/Environment.h"
#include "util/AgentLog.h"
#include "util/AprPool.h"
#include "util/AssertionErrorException.h"
#include "util/Ccsid.h"
#include "util/CurlException.h"
#include "util/DebugLog.h"
#include "util/ForkableLog.h"
#include "util/ITimeProvider.h"
#include "util/IllegalArgumentException.h"
#include "util/IpAddress.h"
#include "util/KeepUntilExit.h"
#include "util/LockGuard.h"
#include "util/MD5.h"
#include "util/OsApi.h"
#include "util/Preconditions.h"
#include "util/Properties.h"
#include "util/ReadLockGuard.h"
#include "util/ThrowWithLocation.h"
#include "util/TimeProvider.h"
#include "util/consumption/Handler.h"
#include "util/osapi/ICpu.h"
#include "util/osapi/INetwork.h"
#include "util/platform.h"
#include "virtualization/container/ContainerDetection.h"
#include "virtualization/paas/aws/Aws.h"

namespace agent {
namespace impl {

namespace {

using communication::Message;
using PingResponseMessage =
    Message<Protocols__Messages__Shared__PingResponse, protocols__messages__shared__ping_response__init>;
using AgentStateMessage =
    Message<Protocols__Messages__Configuration__AgentState, protocols__messages__configuration__agent_state__init>;
using ClusterRuntimeInfoRequestMessage = Message<Protocols__Messages__Shared__ClusterRuntimeInfoRequest,
                                                 protocols__messages__shared__cluster_runtime_info_request__init>;
using InitialSetupRequestMessage =
    Message<Protocols__Messages__InitialSetupRequest, protocols__messages__initial_setup_request__init>;

const char NO_RESPONSE[] = "No response";
const std::size_t PLATFORM_TEXT_SIZE = 4096;
const std::size_t PID_NAMESPACE_SIZE = 30;
// A suspension shorter than this is not worth a new identification.
const std::int64_t MINIMUM_REIDENTIFY_SUSPENSION_MILLIS = 5000;
// libcurl's code for a server certificate that failed verification.
const int CURL_PEER_FAILED_VERIFICATION = 60;

bool hasInjectionMode(std::int32_t agentType) {
    switch (agentType) {
        case AGENT_TYPE_OS:
        case AGENT_TYPE_Z:
        case AGENT_TYPE_NETWORK:
        case AGENT_TYPE_LOGANALYTICS:
        case AGENT_TYPE_PLUGIN:
        case AGENT_TYPE_UPDATER:
        case AGENT_TYPE_REMOTEPLUGIN:
            return false;
        default:
            return true;
    }
}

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
        default:
            return util::Log::LOG_SEVERE;
    }
}

using ClusterTimeResponseType = communication::Message<Protocols__Messages__Shared__ClusterTimeResponse,
                                                       protocols__messages__shared__cluster_time_response__init>;
using InitialSetupResponseType = communication::Message<Protocols__Messages__InitialSetupResponse,
                                                        protocols__messages__initial_setup_response__init>;

using StringRequestMessage = Message<Protocols__Messages__StringRequest, protocols__messages__string_request__init>;
using StringResponseMessage = Message<Protocols__Messages__StringResponse, protocols__messages__string_response__init>;
struct StringRequest {
    using RequestMessage = StringRequestMessage;
    using ResponseMessage = StringResponseMessage;
};
using IdentificationRequestMessage =
    Message<Protocols__Messages__IdentificationRequest, protocols__messages__identification_request__init>;
using IdentificationMessage = Message<Protocols__Messages__Identification, protocols__messages__identification__init>;
struct IdentificationRequest {
    using RequestMessage = IdentificationRequestMessage;
    using ResponseMessage = IdentificationMessage;
};
using PingMessage = Message<Protocols__Messages__Shared__PingMessage, protocols__messages__shared__ping_message__init>;
struct PingRequest {
    using RequestMessage = PingMessage;
    using ResponseMessage = PingResponseMessage;
};
using ClusterRuntimeInfoRequest =
    communication::Request<Protocols__Messages__Shared__ClusterRuntimeInfoRequest,
                           protocols__messages__shared__cluster_runtime_info_request__init,
                           Protocols__Messages__Shared__ClusterRuntimeInfoResponse,
                           protocols__messages__shared__cluster_runtime_info_response__init>;
using ClusterTimeRequest = communication::Request<
    Protocols__Messages__Shared__ClusterTimeRequest, protocols__messages__shared__cluster_time_request__init,
    Protocols__Messages__Shared__ClusterTimeResponse, protocols__messages__shared__cluster_time_response__init>;

const char INSTALLER_VERSION_FALLBACK[] = "-1.-1.-1.-1";

communication::SendContext anyServerHigh() {
    return communication::SendContext(0, communication::Target::Server(communication::Target::ANY_SERVER),
                                      PROTOCOLS__DISPATCHING__PRIORITY__HIGH);
}

}  // namespace

// The process-group library calls these from C code: nothing may escape.
bool isProcessGroupIdLogEnabled(int level, void* context) {
    try {
        auto* impl = static_cast<AgentImpl*>(context);
        if (level == 4) return impl->getFlagRegistry().getBoolFlag("debugProcessGroupIdNative", false)->get();
        const int mapped = mapProcessGroupIdLevel(level);
        util::AgentLog* log = impl->getLog();
        return mapped != util::Log::LOG_NONE && log != nullptr && log->isEnabled(mapped);
    } catch (...) {
        return false;
    }
}

void logProcessGroupIdMessage(int level, const char* text, void* context) {
    try {
        if (text == nullptr || !isProcessGroupIdLogEnabled(level, context)) return;
        static_cast<AgentImpl*>(context)->getLog()->log(mapProcessGroupIdLevel(level), text);
    } catch (...) {
    }
}

std::unique_ptr<util::AgentLog> createAgentLog(apr_pool_t*, bool forkable) {
    if (forkable) return std::make_unique<util::ForkableLog>();
    return std::make_unique<util::AgentLog>();
}

AgentImpl::AgentImpl(const char* name, std::int32_t agentType, Agent& agent, const AgentSettings& settings)
    : agent_(agent),
      settings_(settings),
      log_(createAgentLog(pool_.get(), settings.forkableLog)),
      name_(name != nullptr ? name : ""),
      agentType_(agentType),
      startTimeMillis_(apr_time_now() / 1000),
      computeProcessGroupIdWanted_(settings.computeProcessGroupId),
      processGroupIdData_(),
      installerVersion_(0, 0, 0, 0, std::string()),
      agentState_(settings.createAgentState()),
      suspensionDetection_(std::make_unique<module::AgentSuspensionDetection>()),
      selfMonitoring_(std::make_unique<module::SelfMonitoring>()),
      fileProvider_(std::make_unique<module::FileProvider>()),
      fileUpload_(std::make_unique<module::FileUpload>()),
      supportArchiveUpload_(std::make_unique<module::SupportArchiveUpload>()),
      subAgentRegistry_(std::make_unique<module::SubAgentRegistry>()),
      selfMonitoringMetrics_(module::metrics::createSelfMonitoringModule(6, 1)),
      osApi_(util::OsApi::create(&flagRegistry_, log_.get())),
      clusterTimeProvider_(std::make_unique<ClusterTimeProvider>(
          &agent, [this] { onClusterTimeAvailable(); }, settings.createClusterTimeContainer())),
      clusterRuntimeInfoContainer_(settings.createClusterRuntimeInfoContainer()),
      agentProperties_(std::make_unique<util::Properties>(pool_.get(), true)),
      taskExecutor_(log_.get()) {
    log_->initConsole(stderr);
    log_->setDefaultOrigin(util::AgentLog::ORIGIN_NATIVE);
    log_->startBuffering();
    // The registry is new: the key cannot be present yet.
    static_cast<void>(clusterRuntimeInfoListeners_.insert(
        &agent_, [this](const std::vector<std::int32_t>& serverIds, std::int32_t clusterId) {
            agent_.onSensorConfigurationUpdated(serverIds, clusterId);
        }));
    computeProcessGroupId();
    if (hasInjectionMode(agentType_)) {
        injectionMode_ = processgroupid::libc_isAgentProcLoaded()
                             ? PROTOCOLS__GLOBAL__INJECTION__MODE__INJECTION_MODE_AUTO_INJECTED
                             : PROTOCOLS__GLOBAL__INJECTION__MODE__INJECTION_MODE_MANUALLY_INJECTED;
    }
}

AgentImpl::~AgentImpl() {
    // A copy inherited through fork (initialised in another process): the
    // parent's threads, absent here, may have held or waited on the locks and
    // conditions of what they served, and destroying those could block for
    // ever. It is torn down as a forked child's, leaving such parts.
    const std::int32_t initializedIn = initializeProcessId_.load();
    const bool inherited = initializedIn != 0 && initializedIn != static_cast<std::int32_t>(::getpid());
    const bool forkedChild = inherited;
    // Queued tasks may still log: the executor ends before the log goes.
    taskExecutor_.shutdown(forkedChild);
    // The center's tasks use the modules, the containers and the dispatcher:
    // its timers end before any of them goes. A forked child has none of the
    // parent's timer threads to join, so its copy is left.
    periodicMessageCenter_.withdraw();
    if (forkedChild) {
        util::keepUntilExit(std::move(periodicMessageCenter_));
    } else {
        periodicMessageCenter_.reset();
    }
    processGroupIdData_.reset();
    processgroupid::processgroupid_setLogCallbacks(nullptr, nullptr, nullptr);
    selfMonitoringMetrics_.reset();
    subAgentRegistry_.reset();
    supportArchiveUpload_.reset();
    fileProvider_.reset();
    fileUpload_.reset();
    suspensionDetection_.reset();
    configFromServer_.reset();
    clusterRuntimeInfoListeners_.remove(&agent_);
    clusterRuntimeInfoContainer_.reset();
    if (dispatcher_) {
        dispatcher_->setForkedChild(forkedChild);
        dispatcher_.withdraw();
        if (inherited) {
            util::keepUntilExit(std::move(dispatcher_));
            util::keepUntilExit(std::move(stringCache_));
        } else {
            dispatcher_.reset();
        }
    }
    // The dispatcher and the string cache feed statistics of the
    // self-monitoring module until they go.
    if (!inherited) stringCache_.reset();
    selfMonitoring_.reset();
    configuration_.reset();
    // These keep pointers to the time provider and the log.
    consumptionHandler_.reset();
    osApi_.reset();
    if (agent_.getProcessType() == DEFAULT) {
        log_->resetClockProvider();
        clusterTimeProvider_.reset();
        timeProvider_.reset();
        agentStateHandler_.reset();
        log_.reset();
        agentState_.reset();
    } else {
        // Workers and companions may still reach these through copies of the
        // agent's pointers (the log's clock, threads left from the fork).
        util::keepUntilExit(std::move(clusterTimeProvider_));
        util::keepUntilExit(std::move(timeProvider_));
        util::keepUntilExit(std::move(log_));
        util::keepUntilExit(std::move(agentState_));
    }
    agentStateHandler_.reset();
}

Agent* AgentImpl::getAgent() { return &agent_; }

std::uint64_t AgentImpl::currentTick() {
    util::ITimeProvider* provider = agent_.getTimeProvider();
    return provider != nullptr ? provider->getTicks() : 0;
}

std::uint64_t AgentImpl::millisSince(std::uint64_t startTick) {
    util::ITimeProvider* provider = agent_.getTimeProvider();
    if (provider == nullptr) return 0;
    return static_cast<std::uint64_t>(
        provider->ticksToMicros(static_cast<std::int64_t>(provider->getTicks() - startTick)) / 1000);
}

void AgentImpl::doInitialSetup(communication::Dispatcher& dispatcher, std::int32_t status,
                               const std::string& lastError) {
    util::Log* log = agent_.getLog();
    try {
        if (status != 0) {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                          "Unable to do initial setup because no server is reachable. Last error: %s",
                          lastError.c_str());
            startedWithoutServer_ = true;
            agent_.onInitialSetupDone(status, lastError);
            return;
        }
        initialClusterTimeRequest(dispatcher);
        initialSetupRequest(dispatcher);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Initial setup failed: %s", error.what());
    } catch (...) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Initial setup failed: unknown exception");
    }
}

void AgentImpl::initialClusterTimeRequest(communication::Dispatcher& dispatcher) {
    util::Log* log = agent_.getLog();
    const std::uint64_t start = currentTick();
    try {
        using ClusterTimeRequestMessage = Message<Protocols__Messages__Shared__ClusterTimeRequest,
                                                  protocols__messages__shared__cluster_time_request__init>;
        ClusterTimeRequestMessage request(
            clusterTimeProvider_->createClusterTimeRequest(dispatcher.getMessageAllocator()));
        std::optional<communication::BaseMessageContext> response =
            communication::sendSyncRequest<ClusterTimeResponseType>(dispatcher, request, anyServerHigh());
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Successfully sent initial cluster time request (%lums)",
                      static_cast<unsigned long>(millisSince(start)));
        if (response) {
            clusterTimeProvider_->handleClusterTimeResponse(*response);
        } else {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Got no response");
        }
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Unable to send/handle initial cluster time request: %s (%lums)",
                      Agent::getExceptionMessage(error).c_str(), static_cast<unsigned long>(millisSince(start)));
    }
}

void AgentImpl::initialSetupRequest(communication::Dispatcher& dispatcher) {
    util::Log* log = agent_.getLog();
    std::uint64_t start = currentTick();
    std::int32_t doneStatus = 1;
    std::string doneText;
    try {
        communication::MessageAllocator& allocator = dispatcher.getMessageAllocator();
        InitialSetupRequestMessage request = InitialSetupRequestMessage::create(allocator);
        try {
            agent_.fillInitialSetupRequest(request.get(), allocator);
        } catch (...) {
            communication::MessageAllocator::freeUnpacked(request.base());
            throw;
        }
        std::optional<communication::BaseMessageContext> response =
            communication::sendSyncRequest<InitialSetupResponseType>(dispatcher, request, anyServerHigh());
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Successfully sent initial setup request (%lums)",
                      static_cast<unsigned long>(millisSince(start)));
        if (response) {
            agent_.handleInitialSetupResponse(*response);
            doneStatus = 0;
        } else {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Got no response");
            doneText = NO_RESPONSE;
        }
    } catch (const util::CurlException& error) {
        doneText = Agent::getExceptionMessage(error);
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Unable to send/handle initial setup request: %s (%lums)",
                      doneText.c_str(), static_cast<unsigned long>(millisSince(start)));
        doneStatus = error.getCode() == CURL_PEER_FAILED_VERIFICATION ? 2 : 1;
    } catch (const std::exception& error) {
        doneText = Agent::getExceptionMessage(error);
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Unable to send/handle initial setup request: %s (%lums)",
                      doneText.c_str(), static_cast<unsigned long>(millisSince(start)));
    }
    if (doneStatus != 0) startedWithoutServer_ = true;
    agent_.onInitialSetupDone(doneStatus, doneText);

    if (!virtualization::paas::aws::isAwsLambda()) return;
    start = currentTick();
    try {
        sendIdentification(dispatcher);
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Enqueued identification message to all servers (%lums)",
                      static_cast<unsigned long>(millisSince(start)));
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "Unable to enqueue identification message to all servers: %s (%lums)",
                      Agent::getExceptionMessage(error).c_str(), static_cast<unsigned long>(millisSince(start)));
    }
}

Protocols__Messages__Shared__PingResponse* AgentImpl::handlePing(const communication::BaseMessageContext&,
                                                                 communication::MessageAllocator& allocator) {
    return PingResponseMessage::create(allocator).get();
}

Protocols__Messages__Configuration__AgentState* AgentImpl::createAgentStateEvent(
    communication::MessageAllocator& allocator) {
    if (!agentState_) KESTROVA_THROW(util::AssertionErrorException, "state!=NULL");
    AgentStateMessage event = AgentStateMessage::create(allocator);
    try {
        agent_.fillAgentState(event.get());
    } catch (...) {
        communication::MessageAllocator::freeUnpacked(event.base());
        throw;
    }
    return event.get();
}

void AgentImpl::onClusterTimeAvailable() {
    KESTROVA_LOGF(log_.get(), util::Log::LOG_INFO, "Logging in cluster time from now on");
    log_->setClockProvider(clusterTimeProvider_.get());
    communication::PeriodicMessageCenter* center = periodicMessageCenter_.load();
    if (center != nullptr) center->startSyncEventTimer();
    clusterTimeListeners_.notify(*clusterTimeProvider_);
}

void AgentImpl::computeProcessGroupId() {
    processgroupid::processgroupid_setLogCallbacks(isProcessGroupIdLogEnabled, logProcessGroupIdMessage, this);
    if (computeProcessGroupIdWanted_) {
        processGroupIdData_.reset(processgroupid::processgroupid_getForCurrentProcess());
    } else {
        processGroupIdData_.reset();
    }
}

int AgentImpl::setUpLogAging() {
    if (!configuration_ || configuration_->getAgentName().toStdString().empty()) return APR_EGENERAL;
    const Configuration& configuration = *configuration_;
    const int fileLevel = configuration.getFileLogLevel();
    apr_status_t status = 0;
    if (fileLevel != util::Log::LOG_NONE) {
        std::string file = configuration.getLogFile().toStdString();
        if (file.empty()) {
            file = configuration_->getLogDirectory(pool_.get()).toStdString() + "/" +
                   getAgentTypeName(static_cast<AgentType>(agentType_)) + "/vemoragent_" +
                   configuration.getAgentName().toStdString() + ".log";
        }
        log_->setAgingDiagnostics(flagRegistry_.getBoolFlag("debugLogAgingNative", false)->get());
        const bool shouldAge = flagRegistry_.getBoolFlag("agentlog.shouldAge", false)->get() || agent_.isStandalone() ||
                               agent_.isOrdwinMode();
        status = log_->initFile(file, configuration.getLogFileSize(), shouldAge);
    }
    log_->setFileLevel(fileLevel);
    const int consoleLevel = configuration.getConsoleLogLevel();
    log_->setConsoleLevel(consoleLevel == -1 ? fileLevel : consoleLevel);
    log_->initConsole(configuration.getLogStream().toStdString() == "stdout" ? stdout : stderr);
    log_->flushBuffered();
    return status;
}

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
    if (agentType_ >= 0 && agentType_ < static_cast<std::int32_t>(sizeof NAMES / sizeof NAMES[0]) &&
        NAMES[agentType_] != nullptr) {
        return NAMES[agentType_];
    }
    return getAgentTypeName(static_cast<AgentType>(agentType_));
}

void AgentImpl::initCommonAgentProperties() {
    if (!agentProperties_) KESTROVA_THROW(util::AssertionErrorException, "agentProperties != NULL");
    if (!timeProvider_) KESTROVA_THROW(util::AssertionErrorException, "timeProvider != NULL");
    util::Properties& properties = *agentProperties_;
    auto put = [&properties](const char* key, const std::string& value) {
        static_cast<void>(properties.put(util::String(key), util::String(value)));
    };
    auto platformText = [](void (*query)(char*, size_t)) {
        char buffer[PLATFORM_TEXT_SIZE];
        query(buffer, sizeof buffer);
        return std::string(buffer);
    };
    util::osapi::CoreCountInfo cores;
    const bool coresKnown =
        osApi_ && osApi_->getCpu() != nullptr && osApi_->getCpu()->getCoreCountData(cores).isSuccess();
    put("runtime.processors", coresKnown ? util::platform::format("%u", cores.logical[0]) : std::string("Unknown"));
    put("os.arch", platformText(util::platform::getMachine));
    put("os.name", platformText(util::platform::getSystemName));
    put("runtime.maxmemory", platformText(util::platform::getPhysicalMemoryText));
    put("os.version", platformText(util::platform::getKernelRelease));
    put("agent.start.tickcount", util::platform::format("%lu", static_cast<unsigned long>(timeProvider_->getTicks())));
    put("agent.start.date", util::platform::format("%ld", static_cast<long>(startTimeMillis_)));
    put("agent.host", agent_.getHostName());
    put("os.startuptime", util::platform::getSystemStartupTime());
    put("os.user", util::platform::getUserName());
    const util::DebugLog containerLog(log_.get(),
                                      flagRegistry_.getBoolFlag("debugVirtualizationDetectionNative", false));
    put("container.type",
        virtualization::container::toString(virtualization::container::detectContainerType(&containerLog)));
    put("host.addresses", describeHostAddresses());
    util::AprPool pool;
    char* commandLine = nullptr;
    std::size_t length = 0;
    bool truncated = false;
    if (readProcessCommandLine(pool.get(), &commandLine, &length, &truncated) == APR_SUCCESS &&
        commandLine != nullptr) {
        const std::unique_ptr<char, void (*)(void*)> owned(commandLine, &std::free);
        put("agent.environment.commandLine", std::string(commandLine, length));
        put("agent.environment.commandLineMayBeTruncated", truncated ? "true" : "false");
    }
}

std::string AgentImpl::describeHostAddresses() {
    if (!osApi_ || osApi_->getNetwork() == nullptr) return std::string();
    // The query's debug lines follow their own flag for its duration.
    const util::FlagRegistry::BoolHandle previous = osApi_->getDebugFlag();
    osApi_->setDebugFlag(flagRegistry_.getBoolFlag("debugHostAddressesNative", false));
    util::osapi::NetworkInterfaceMap interfaces;
    // A failed query is not reported: the text shows what it returned.
    static_cast<void>(osApi_->getNetwork()->getInterfaceData(interfaces));
    osApi_->setDebugFlag(previous);
    std::string text;
    for (const auto& entry : interfaces) {
        text += "[ ";
        bool first = true;
        for (const util::osapi::NetworkInterfaceAddress& address : entry.second.addresses) {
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

Protocols__Messages__Identification* AgentImpl::handleIdentification(const communication::BaseMessageContext& request,
                                                                     communication::MessageAllocator& allocator) {
    if (request.target != PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT) {
        KESTROVA_THROW(util::IllegalArgumentException, "request.target().isAgent()");
    }
    if (static_cast<std::uint32_t>(request.targetId) == agentId_.load()) {
        std::unique_ptr<communication::IdentificationMessageFactory> factory =
            agent_.createIdentificationMessageFactory();
        return factory->createIdentification(allocator);
    }
    return subAgentRegistry_->findSubAgent(request.targetId, allocator);
}

void AgentImpl::sendIdentificationUpdate(std::int64_t durationMillis) {
    communication::Dispatcher* dispatcher = dispatcher_.load();
    if (dispatcher == nullptr || !virtualization::paas::aws::isAwsLambda() ||
        durationMillis < MINIMUM_REIDENTIFY_SUSPENSION_MILLIS) {
        return;
    }
    sendIdentification(*dispatcher);
}

void AgentImpl::sendIdentification(communication::Dispatcher& dispatcher) {
    communication::MessageAllocator& allocator = dispatcher.getMessageAllocator();
    StandardIdentificationMessageFactory factory(agent_);
    communication::DispatchableUniqueMessage identification =
        communication::DispatchableUniqueMessage::wrap(allocator, &factory.createIdentification(allocator)->base);
    dispatcher.sendAsync(
        identification,
        communication::SendContext(0, communication::Target::Server(-1), PROTOCOLS__DISPATCHING__PRIORITY__HIGH), 0);
}

std::uint32_t computeAgentId(std::int64_t startTimeMillis, std::int32_t processId, const std::string& hostName,
                             const std::string& pidNamespace) {
    const std::uint32_t time = static_cast<std::uint32_t>(static_cast<std::uint64_t>(startTimeMillis));
    std::uint32_t pid = static_cast<std::uint32_t>(processId);
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) {
        reversed = (reversed << 1) | (pid & 1u);
        pid >>= 1;
    }
    std::uint32_t hash = 0;
    for (const std::string* text : {&hostName, &pidNamespace}) {
        for (unsigned char byte : *text) hash = hash * 31 + byte;
    }
    return time ^ reversed ^ hash;
}

std::uint32_t computeTenantId(const std::string& tenantUUID) {
    if (tenantUUID.empty()) return 0;
    util::MD5 md5;
    md5.update(tenantUUID.data(), static_cast<std::int32_t>(std::min<std::size_t>(tenantUUID.size(), INT32_MAX)));
    md5_digest_t digest;
    md5.final(digest);
    std::uint32_t id = 0;
    for (int word = 0; word < 4; ++word) {
        id ^= (static_cast<std::uint32_t>(digest[word * 4]) << 24) |
              (static_cast<std::uint32_t>(digest[word * 4 + 1]) << 16) |
              (static_cast<std::uint32_t>(digest[word * 4 + 2]) << 8) |
              static_cast<std::uint32_t>(digest[word * 4 + 3]);
    }
    return id;
}

std::string replaceNonAscii(std::string text) {
    for (char& character : text) {
        if (static_cast<unsigned char>(character) >= 0x80) character = '?';
    }
    return text;
}

std::string readPidNamespace() {
    char buffer[PID_NAMESPACE_SIZE + 1];
    const ssize_t length = readlink("/proc/self/ns/pid", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) > PID_NAMESPACE_SIZE) return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

void AgentImpl::handleClusterRuntimeInfoResponse(const communication::BaseMessageContext& response) {
    const auto* message = reinterpret_cast<const Protocols__Messages__Shared__ClusterRuntimeInfoResponse*>(
        util::detail::requireNotNull(response.message));
    ClusterRuntimeInfo info(*message);
    {
        util::LockGuard guard(clusterRuntimeInfoLock_);
        if (info.getRevision() == clusterRuntimeInfo_.getRevision()) return;
    }
    if (agentType_ != AGENT_TYPE_OS)
        ClusterRuntimeInfo::storeToFile(agent_.getProcessGroupConfigurationDir(), *message);
    updateClusterRuntimeInfo(std::move(info));
}

void AgentImpl::updateClusterRuntimeInfo(ClusterRuntimeInfo&& info) {
    util::LockGuard guard(clusterRuntimeInfoLock_);
    std::int32_t clusterId = clusterRuntimeInfoContainer_->getClusterId();
    if (info.hasClusterId()) {
        if (clusterId != IClusterRuntimeInfoContainer::UNKNOWN_CLUSTER_ID && clusterId != info.getClusterId()) {
            KESTROVA_LOGF(log_.get(), util::Log::LOG_WARNING, "Changing cluster ID from 0x%08x to 0x%08x",
                          static_cast<unsigned>(clusterId), static_cast<unsigned>(info.getClusterId()));
        }
        clusterId = info.getClusterId();
    }
    clusterRuntimeInfoContainer_->update(info.getServerIds(), clusterId);
    clusterRuntimeInfoListeners_.notify(std::vector<std::int32_t>(info.getServerIds()), clusterId);
    communication::Dispatcher* dispatcher = dispatcher_.load();
    if (dispatcher != nullptr) dispatcher->setServerUrlGroups(info.getCollectors());
    agent_.onClusterRuntimeInfoUpdated(ClusterRuntimeInfo::CollectorMap(info.getCollectors()));
    if (log_->isEnabled(util::Log::LOG_INFO)) {
        std::ostringstream servers;
        servers << "servers=[";
        const char* separator = "";
        for (std::int32_t id : info.getServerIds()) {
            servers << separator << id;
            separator = ", ";
        }
        servers << ']';
        std::ostringstream collectors;
        collectors << "collectors={";
        separator = "";
        for (const auto& priority : info.getCollectors()) {
            collectors << separator << '(' << priority.first << ", [";
            const char* collectorSeparator = "";
            for (const std::vector<std::string>& urls : priority.second) {
                collectors << collectorSeparator << '[';
                const char* urlSeparator = "";
                for (const std::string& url : urls) {
                    collectors << urlSeparator << url;
                    urlSeparator = ", ";
                }
                collectors << ']';
                collectorSeparator = ", ";
            }
            collectors << "])";
            separator = ", ";
        }
        collectors << '}';
        std::ostringstream dumpCollectors;
        dumpCollectors << "dump supporting collectors=";
        supportalert::printCollectorMap(dumpCollectors, info.getDumpSupportingCollectors());
        log_->logf(util::Log::LOG_INFO, "Cluster runtime info updated to revision %u (%s; %s; %s; clusterId=0x%08x)",
                   info.getRevision(), servers.str().c_str(), collectors.str().c_str(), dumpCollectors.str().c_str(),
                   static_cast<unsigned>(clusterId));
    }
    clusterRuntimeInfo_ = std::move(info);
}

ClusterRuntimeInfo::DumpCollectorMap AgentImpl::getDumpSupportingCollectors() {
    util::LockGuard guard(clusterRuntimeInfoLock_);
    return clusterRuntimeInfo_.getDumpSupportingCollectors();
}

Protocols__Messages__Shared__ClusterRuntimeInfoRequest* AgentImpl::createClusterRuntimeInfoRequest(
    communication::MessageAllocator& allocator) {
    std::uint32_t revision;
    {
        util::LockGuard guard(clusterRuntimeInfoLock_);
        revision = clusterRuntimeInfo_.getRevision();
    }
    ClusterRuntimeInfoRequestMessage request = ClusterRuntimeInfoRequestMessage::create(allocator);
    request->revision = static_cast<std::int32_t>(revision);
    return request.get();
}

void AgentImpl::setUpIdentity(Configuration& configuration) {
    const std::int32_t processId = static_cast<std::int32_t>(getpid());
    agentId_.store(computeAgentId(startTimeMillis_, processId, agent_.getHostName(), readPidNamespace()));
    tenantUUID_ = replaceNonAscii(configuration.getTenant().toStdString());
    tenantId_ = computeTenantId(tenantUUID_);
    const std::string token = configuration.getTenantToken().toStdString();
    tenant_ = token.empty() ? tenantUUID_ : token;
    processId_.store(processId);
    try {
        util::AprSubPool pool(agent_.getPool());
        installerVersion_ = configuration.getInstallerVersion(agent_.getAgentType(), "main",
                                                              util::platform::getPlatformName(), pool.get());
    } catch (const std::exception&) {
        installerVersion_ = util::Version(INSTALLER_VERSION_FALLBACK);
    }
}

const std::string& AgentImpl::getProcessGroupConfigurationDir(const std::function<std::string()>& locate) {
    if (processGroupConfigurationDirectory_.empty()) processGroupConfigurationDirectory_ = locate();
    return processGroupConfigurationDirectory_;
}

bool AgentImpl::beginSetUp() {
    if (setUpDone_) return false;
    setUpDone_ = true;
    return true;
}

void AgentImpl::markInitializeProcess() { initializeProcessId_.store(static_cast<std::int32_t>(::getpid())); }

void AgentImpl::determineCodePage() {
    codePage_.store(util::ccsid::CCSID_ASCII7);
    try {
        codePage_.store(static_cast<std::uint16_t>(charsetHelper_.getSystemCodepage()));
    } catch (const std::exception& error) {
        KESTROVA_LOGF(agent_.getLog(), util::Log::LOG_WARNING, "Exception determining code page - assuming %s: %s",
                      charsetHelper_.codepage2charset(util::ccsid::CCSID_ASCII7).c_str(),
                      Agent::getExceptionMessage(error).c_str());
    }
}

void AgentImpl::setUpOsApi() {
    osApi_->setLog(agent_.getLog());
    osApi_->setFlagRegistry(&agent_.getFlagRegistry());
    osApi_->setDebugFlag(agent_.getFlagRegistry().getBoolFlag("debugAgentOsApiNative", false));
}

void AgentImpl::setUpTimeProvider() {
    if (timeProvider_) return;
    timeProvider_ = std::make_unique<util::TimeProvider>(agent_.getLog(), agent_.getPool());
    setUpTimeSource();
    timeProvider_.publish();
}

void AgentImpl::createConsumptionHandler() {
    consumptionHandler_ = boost::make_shared<util::consumption::Handler>(timeProvider_.get(), &flagRegistry_, osApi_);
}

void AgentImpl::createAgentStateHandler(const std::string& stateFilePath, bool checkStateFile) {
    Agent& agent = agent_;
    agentStateHandler_ = std::make_unique<AgentStateHandler>(
        agent_.getLog(), agentState_.get(), [&agent](bool active) { agent.onActiveStateChanged(active); },
        stateFilePath, checkStateFile);
}

Configuration& AgentImpl::adoptConfiguration(std::unique_ptr<Configuration> configuration) {
    configuration_ = std::move(configuration);
    return *configuration_;
}

configuration::ConfigFromServer& AgentImpl::createConfigFromServer(const std::string& directory) {
    Agent& agent = agent_;
    configFromServer_.reset();
    configFromServer_ = std::make_unique<configuration::ConfigFromServer>(
        agent_.getLog(), directory, agent_.getAgentType(), settings_.configurationPartFlags,
        [&agent](configuration::ConfigFromServer::Changed changed, configuration::ConfigFromServer::Source source) {
            agent.onConfigurationUpdated(changed, source);
        });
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
    std::call_once(environmentOnce_,
                   [this] { environment_.reset(new technology::shared::Environment(agent_.getLog())); });
    return *environment_;
}

std::vector<module::Module*> AgentImpl::getBuiltInModules(bool ordwinMode) const {
    return {
        suspensionDetection_.get(),  selfMonitoring_.get(),        ordwinMode ? fileProvider_.get() : fileUpload_.get(),
        supportArchiveUpload_.get(), selfMonitoringMetrics_.get(), subAgentRegistry_.get()};
}

void AgentImpl::addModule(module::Module* module) {
    util::LockGuard guard(moduleLock_);
    modules_.push_back(module);
}

void AgentImpl::removeModule(module::Module* module) {
    util::LockGuard guard(moduleLock_);
    modules_.erase(std::remove(modules_.begin(), modules_.end(), module), modules_.end());
}

void AgentImpl::clearModules() {
    util::LockGuard guard(moduleLock_);
    modules_.clear();
}

std::vector<module::Module*> AgentImpl::getModules() {
    util::ReadLockGuard guard(moduleLock_);
    return modules_;
}

util::ISelfMonitoring* AgentImpl::getSelfMonitoring() const { return selfMonitoring_.get(); }

void AgentImpl::listenForSuspensions() {
    suspensionDetection_->addListener(
        &agent_, [this](std::int64_t durationMillis) { sendIdentificationUpdate(durationMillis); });
}

void AgentImpl::ensureStringCache() {
    if (!stringCache_) stringCache_ = createStringCache();
}

std::unique_ptr<AbstractCachedStrings> AgentImpl::createStringCache() {
    const uint64_t threshold = configuration_ ? configuration_->getUncachedThresholdMs() : 30000;
    const int64_t thresholdMs = static_cast<int64_t>(std::min<uint64_t>(threshold, INT64_MAX));
    util::FlagRegistry& flags = agent_.getFlagRegistry();
    util::ISelfMonitoring* selfMonitoring =
        flags.getBoolFlag("debugEnableCachedStringsSelfMonitoringNative", false)->get() ? selfMonitoring_.get()
                                                                                        : nullptr;
    if (flags.getBoolFlag("debugEnableConcurrentCachedStringsNative", true)->get()) {
        KESTROVA_LOGF(agent_.getLog(), util::Log::LOG_INFO, "Using ConcurrentCachedStrings for String Caching");
        return std::make_unique<ConcurrentCachedStrings>(agent_.getLog(), agent_.getPool(), agent_.getStringCacheSize(),
                                                         thresholdMs, selfMonitoring, agent_.getFlagRegistry());
    }
    KESTROVA_LOGF(agent_.getLog(), util::Log::LOG_INFO, "Using CachedStrings for String Caching");
    return std::make_unique<CachedStrings>(agent_.getLog(), agent_.getPool(), agent_.getStringCacheSize(), thresholdMs,
                                           selfMonitoring, agent_.getFlagRegistry());
}

communication::Dispatcher& AgentImpl::createDispatcher(bool managedThreadsAvailable) {
    dispatcher_.reset(communication::Dispatcher::create(&agent_, managedThreadsAvailable));
    dispatcher_.publish();
    return *dispatcher_;
}

void AgentImpl::createPeriodicMessageCenter(TimerFactory& timerFactory) {
    periodicMessageCenter_.reset();
    if (agent_.getAgentType() == AGENT_TYPE_PLUGIN) {
        periodicMessageCenter_ = std::make_unique<communication::NoopPeriodicMessageCenter>();
    } else {
        const Configuration& configuration = agent_.getConfiguration();
        periodicMessageCenter_ = std::make_unique<communication::DispatcherPeriodicMessageCenter>(
            static_cast<std::int64_t>(configuration.getPeriodicTaskIntervalMs()), &timerFactory, timeProvider_.get(),
            clusterTimeProvider_.get(), agentState_.get(), agent_.getLog(), agent_.createIdentificationMessageFactory(),
            agent_.createPathStatisticsMessageFactory(), agent_.createAutosensorStatisticsMessageFactory(),
            agent_.getFlagRegistry().getBoolFlag("debugPeriodicTasks", false), agent_.isOsAgentCommunicationEnabled(),
            dispatcher_.get(), [this] { return subAgentRegistry_->getSubAgentsSnapshot(); }, agentStateHandler_.get(),
            static_cast<std::int64_t>(configuration.getSwitchUrlIntervalMs()));
    }
    periodicMessageCenter_.publish();
}

void AgentImpl::useCachedCollectors() {
    util::LockGuard guard(clusterRuntimeInfoLock_);
    dispatcher_->setServerUrlGroups(clusterRuntimeInfo_.getCollectors());
}

void AgentImpl::startCommunication() {
    dispatcher_->start([this](communication::Dispatcher* dispatcher, std::int32_t status, const std::string& message) {
        doInitialSetup(*dispatcher, status, message);
    });
    periodicMessageCenter_->start();
}

void AgentImpl::registerRequestHandlers() {
    using IdentificationHandler = communication::detail::RequestHandler<IdentificationRequest>;
    IdentificationHandler::registerWith(
        *dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION,
        std::make_shared<IdentificationHandler>(
            [this](const IdentificationHandler::RequestContext& request, communication::MessageAllocator& allocator) {
                return handleIdentification(request, allocator);
            }),
        false);
    using PingHandler = communication::detail::RequestHandler<PingRequest>;
    PingHandler::registerWith(*dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                              std::make_shared<PingHandler>([this](const PingHandler::RequestContext& request,
                                                                   communication::MessageAllocator& allocator) {
                                  return handlePing(request, allocator);
                              }),
                              false);
    using StringHandler = communication::detail::RequestHandler<StringRequest>;
    StringHandler::registerWith(*dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__STRING_RESOLUTION,
                                std::make_shared<StringHandler>([this](const StringHandler::RequestContext& request,
                                                                       communication::MessageAllocator& allocator) {
                                    return stringCache_->handleStringResolution(request, allocator);
                                }),
                                false);
}

void AgentImpl::registerPeriodicTasks() {
    communication::PeriodicMessageCenter& center = *periodicMessageCenter_;
    communication::PeriodicTaskSettings settings;
    settings.periods = 1;

    using ClusterRuntimeInfoTask = communication::detail::PeriodicRequestTaskHandler<ClusterRuntimeInfoRequest>;
    ClusterRuntimeInfoTask::registerWith(
        center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_RUNTIME_INFO,
        boost::make_shared<ClusterRuntimeInfoTask>(
            [this](communication::MessageAllocator& allocator) { return createClusterRuntimeInfoRequest(allocator); },
            [this](const ClusterRuntimeInfoTask::ResponseContext& response) {
                handleClusterRuntimeInfoResponse(response);
            }),
        settings, boost::function<void()>());

    settings.highPriority = true;
    ClusterTimeProvider& clusterTime = *clusterTimeProvider_;
    using ClusterTimeTask = communication::detail::PeriodicRequestTaskHandler<ClusterTimeRequest>;
    ClusterTimeTask::registerWith(center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_TIME,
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
                                 boost::make_shared<AgentStateTask>([this](communication::MessageAllocator& allocator) {
                                     return createAgentStateEvent(allocator);
                                 }),
                                 event);
}

void AgentImpl::stopCommunication(bool forkedChild) {
    // A periodic request stuck at a stalled server would hold the stop (and the
    // host's exit) for its whole time-out.
    if (dispatcher_ && !forkedChild) dispatcher_->abortTransfers();
    if (periodicMessageCenter_ && !forkedChild) periodicMessageCenter_->stop();
    if (dispatcher_) dispatcher_->shutdown(forkedChild);
}

}  // namespace impl
}  // namespace agent
