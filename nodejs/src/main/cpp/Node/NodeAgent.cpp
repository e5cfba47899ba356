#include "Node/NodeAgent.h"

#include <apr_time.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "Node/INativeInterfaceControl.h"
#include "Node/MetricsProcessor.h"
#include "Node/NodeAttachmentPool.h"
#include "Node/NodeSupportAlertBuilder.h"
#include "Node/UemNodeAgentContext.h"
#include "Node/module/NodeClassDataModule.h"
#include "agent/AgentSettings.h"
#include "agent/AgentType.h"
#include "agent/Configuration.h"
#include "agent/CorrelationNotInitializedException.h"
#include "agent/IClusterRuntimeInfoContainer.h"
#include "agent/SecretMasking.h"
#include "agent/SensorConfiguration.h"
#include "agent/config/structured/ConfigHub.h"
#include "agent/configuration/ConfigFromServer.h"
#include "agent/configuration/RuntimeConfiguration.h"
#include "agent/configuration/UemConfiguration.h"
#include "agent/configuration/UemSettings.h"
#include "agent/configuration/ZipJSSource.h"
#include "agent/supportalert/CrashReportBuilder.h"
#include "correlation/Correlation.h"
#include "correlation/CorrelationState.h"
#include "correlation/SharedCorrelationState.h"
#include "correlation/aggregation/AdkDbAggregationRule.h"
#include "correlation/attachments/DatabaseTypes.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "technologies.pb-c.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/JSAgentStatsMetrics.h"
#include "util/KeepUntilExit.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ThrowWithLocation.h"

namespace Node {

std::atomic<NodeAgent*> NodeAgent::current{nullptr};

namespace {

const char* const AGENT_NAME = "NodeAgent";
// The knowledge sensor whose presence switches real-user monitoring on.
const char* const UEM_SENSOR_KEY = "com.halvestro.apm.knowledgesensor.java.userexperience";
// The option text is the host's: it ranks as the host's own source.
const std::int32_t OPTION_TEXT_SOURCE = 20;
// The structured hive that mirrors the server's runtime configuration.
const agent::config::structured::ConfigHiveHandle RUNTIME_CONFIGURATION_HIVE = 1;
// The Node.js agent keeps every optional part of the server's configuration.
const std::uint32_t CONFIGURATION_PARTS = 59;

agent::AgentSettings nodeSettings(const std::string& addonPath) {
    agent::AgentSettings settings;
    settings.installForkHandlers = true;
    settings.computeProcessGroupId = true;
    settings.forkableLog = false;
    settings.multiProcess = false;
    settings.deleteCorrelationOnShutdown = true;
    settings.workerProcessMetrics = true;
    settings.subPathDroppingDefault = true;
    settings.correlationStartupSwitch = true;
    settings.configurationPartFlags = CONFIGURATION_PARTS;
    settings.technologyVersion = NodeAgent::versionTextOf(addonPath);
    settings.lastOption = false;
    return settings;
}

std::int64_t wallClockMicros() { return apr_time_now(); }

// Alerts of one kind are written at most once an hour unless forced.
const std::int64_t SUPPORT_ALERT_INTERVAL_MICROS = 3600000000LL;
// A forced request this recent asks for a crash report at shutdown.
const std::int64_t CRASH_REPORT_WINDOW_MICROS = 5000000LL;
// The kind of crash report the Node.js agent writes.
const std::int32_t NODE_CRASH_REPORT_KIND = 2;

}  // namespace

std::string NodeAgent::versionTextOf(const std::string& addonPath) {
    const std::size_t underscore = addonPath.rfind('_');
    const std::size_t suffix = addonPath.rfind(".node");
    if (underscore == std::string::npos || suffix == std::string::npos || underscore + 1 >= suffix)
        return std::string();
    return addonPath.substr(underscore + 1, suffix - underscore - 1);
}

NodeAgent::NodeAgent(const std::string& optionText, const std::string& addonPath, INativeInterfaceControl* control)
    : agent::PathAgent(AGENT_NAME, agent::AGENT_TYPE_NODEJS, nodeSettings(addonPath)),
      libraryPath_(addonPath),
      metricsProcessor_(new MetricsProcessor()),
      control_(control),
      supportAlertClock_(&wallClockMicros),
      classDataModule_(new module::NodeClassDataModule()) {
    if (!getConfiguration().parseOptionString(optionText.c_str(), OPTION_TEXT_SOURCE)) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "failed to parse options: '%s'",
                      agent::maskSecretText(optionText).c_str());
    }
    addModule(metricsProcessor_.get());
    addModule(classDataModule_.get());
    // Last: from here on the native interface may reach this agent.
    current.store(this, std::memory_order_release);
}

NodeAgent::~NodeAgent() {
    NodeAgent* expected = this;
    current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    // The modules stop before the metrics processor they point to goes.
    if (initializeCalled_ && !isShuttingDown()) {
        try {
            shutdown(false);
        } catch (...) {
            // a destructor must not throw
        }
    }
    uemContext_.withdraw();
}

void NodeAgent::setUp() {
    // The statistics read the counters of the context replaced below.
    stopJsAgentStats(false);
    Base::setUp();
    // The web request layer's debug categories ("debugRUMNative", ...) follow the flags.
    technology::ws::applyWebserverDebugFlags(getLog(), getFlagRegistry());
    // Requests that still use the previous context keep their configuration
    // copies; the context itself is only replaced before requests run.
    uemContext_.reset(new UemNodeAgentContext(*this));
    uemContext_.publish();
}

void NodeAgent::updateWebserverConfiguration() {
    UemNodeAgentContext* context = getUemNodeAgentContext();
    if (context == nullptr) return;
    try {
        context->setWebserverConfiguration(buildWebserverConfiguration());
    } catch (const std::exception& error) {
        // The requests go on with the configuration they have.
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "failed to update the webserver configuration: %s",
                      error.what());
    }
}

std::shared_ptr<const technology::ws::config::WebserverConfiguration> NodeAgent::buildWebserverConfiguration() {
    typedef technology::ws::config::WebserverConfiguration WebserverConfiguration;
    auto configuration = std::make_shared<WebserverConfiguration>(getLog());
    agent::configuration::ConfigFromServer* store = getConfigFromServer();
    // Before the agent's set-up there is nothing to build from.
    if (store == nullptr) return configuration;
    const agent::SensorConfiguration& sensors = getSensorConfiguration();
    WebserverConfiguration::applyAgentConfiguration(
        getLog(), *configuration, *store, sensors.getSensorProperties(), &getConfiguration(),
        sensors.getSensors().count(UEM_SENSOR_KEY) != 0, isActive(), !isOrdwinMode());
    std::vector<std::int32_t> serverIds;
    agent::IClusterRuntimeInfoContainer* cluster = getClusterRuntimeInfoContainer();
    if (cluster != nullptr) cluster->getServerIds(serverIds);
    configuration->setAgentIdentity(getAgentId(), getClusterID(), static_cast<std::int32_t>(getTenantId()),
                                    std::vector<std::uint32_t>(serverIds.begin(), serverIds.end()));
    return configuration;
}

std::unique_ptr<agent::Configuration> NodeAgent::createConfiguration() {
    return std::make_unique<agent::Configuration>(getLog(), agent::AGENT_TYPE_NODEJS, &getFlagRegistry());
}

std::unique_ptr<correlation::AttachmentPool> NodeAgent::createAttachmentPool() {
    const std::uint32_t capacity = static_cast<std::uint32_t>(getConfiguration().getAbsoluteAttachmentLimit());
    return std::make_unique<NodeAttachmentPool>(capacity, getCorrelationState(), getMethodRegistry());
}

void NodeAgent::registerAggregationRules() {
    // Never destroyed: an engine kept past its agent (cluster processes keep
    // theirs) still points at its rules.
    static correlation::AdkDbAggregationRule* const rule = new correlation::AdkDbAggregationRule(
        "ADK-DB", agent::AGENT_TYPE_UNKNOWN, correlation::DbAggregationMechanism::ADK_SQL, false, 0);
    // False only for a rule not meant for this agent type, which then stays
    // out; the engine logs what it registers.
    static_cast<void>(getCorrelation().registerAggregationRule(rule));
}

std::int32_t NodeAgent::getAgentLibraryPath(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    std::strncpy(buffer, libraryPath_.c_str(), size - 1);
    buffer[size - 1] = '\0';
    return 0;
}

bool NodeAgent::initialize() {
    initializeCalled_ = true;
    // An initial set-up that no server answered is no failure: the agent runs
    // on, and its periodic requests fetch the cluster time, the runtime info
    // and the configuration once a server answers.
    if (!Base::initialize()) {
        Base::shutdown(false);
        return false;
    }
    if (!heapDumpController_.initialize(this, getFlagRegistry().getBoolFlag("debugNodeHeapDumpLoggingNative", false),
                                        false)) {
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "heap dumps not available");
    }
    // The configuration is asked for periodically too: after an initial
    // set-up that no server answered, this is how it comes.
    setUpConfiguration(false);
    refreshRuntimeConfigurationHive();
    updateWebserverConfiguration();
    startJsAgentStats();
    // The process may end without an explicit shutdown.
    static bool exitHookRegistered = false;
    if (!exitHookRegistered) {
        exitHookRegistered = std::atexit(&NodeAgent::shutdownAtExit) == 0;
    }
    return true;
}

void NodeAgent::shutdown(bool forkedChild) {
    // A forked child inherits the parent's request but is not the process that asked.
    if (!forkedChild) writeCrashReportIfRequested();
    stopJsAgentStats(forkedChild);
    Base::shutdown(forkedChild);
}

void NodeAgent::startJsAgentStats() {
    UemNodeAgentContext* context = getUemNodeAgentContext();
    if (context == nullptr) return;
    stopJsAgentStats(false);
    try {
        auto stats = std::make_unique<uem::JSAgentStatsMetrics>();
        stats->initialize(context->getJsAgentCounters(), *this);
        jsAgentStats_ = std::move(stats);
    } catch (const std::exception& error) {
        // The agent runs on without these statistics.
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "JS agent statistics not started: %s", error.what());
    }
}

void NodeAgent::stopJsAgentStats(bool forkedChild) {
    if (!jsAgentStats_) return;
    if (forkedChild) {
        // The child has no timer thread; a gate the parent's timer held at the
        // fork would never open, so the child lets the object go unstopped.
        util::keepUntilExit(std::move(jsAgentStats_));
        return;
    }
    jsAgentStats_->stop();
    jsAgentStats_.reset();
}

void NodeAgent::generateSupportAlert(const std::string& exceptionMessage, const std::string& executablePath,
                                     bool agentRelevant, bool forced, std::vector<std::string>& moduleCache) {
    setSupportAlertRequest(exceptionMessage, executablePath, agentRelevant, forced, moduleCache);
    writeSupportAlert();
}

void NodeAgent::setSupportAlertRequest(const std::string& exceptionMessage, const std::string& executablePath,
                                       bool agentRelevant, bool forced, std::vector<std::string>& moduleCache) {
    SupportAlertRequest& request = supportAlertRequest_;
    request.requestTime = supportAlertClock_();
    request.exceptionMessage = exceptionMessage;
    request.executablePath = executablePath;
    request.agentRelevant = agentRelevant;
    request.forced = forced;
    request.moduleCache.swap(moduleCache);
    request.firstLine = exceptionMessage.substr(0, exceptionMessage.find('\n'));
}

void NodeAgent::writeSupportAlert() {
    SupportAlertRequest& request = supportAlertRequest_;
    std::int64_t& last = request.agentRelevant ? request.lastAgentRelevantAlert : request.lastOtherAlert;
    const bool passes = request.forced || request.requestTime - last > SUPPORT_ALERT_INTERVAL_MICROS;
    util::Log* log = getLog();
    KESTROVA_LOGF(log, util::Log::LOG_INFO, "%support alert: %s%s", request.agentRelevant ? "Agent relevant s" : "S",
                  request.firstLine.c_str(), passes ? "" : " (throttled)");
    if (passes) {
        // The builder refers to the archive's bytes until it has stored them.
        std::vector<char> archive;
        NodeSupportAlertBuilder builder(request, *this);
        if (request.agentRelevant && builder.buildScriptArchive(request.moduleCache, archive) > 0) {
            builder.addArtifact("debugbinary", archive);
        }
        builder.store();
        last = request.requestTime;
    }
    KESTROVA_LOGF(log, util::Log::LOG_INFO, "Support alert: %s", "DONE");
}

void NodeAgent::writeCrashReportIfRequested() {
    SupportAlertRequest& request = supportAlertRequest_;
    if (request.requestTime <= supportAlertClock_() - CRASH_REPORT_WINDOW_MICROS) return;
    request.requestTime = 0;
    if (!request.forced) return;
    try {
        agent::supportalert::CrashReportBuilder builder("", request.firstLine.c_str(), request.exceptionMessage.c_str(),
                                                        *this, NODE_CRASH_REPORT_KIND, getLog());
        builder.store();
        KESTROVA_LOGF(getLog(), util::Log::LOG_INFO, "Crash report submitted to: %s",
                      builder.getDirectoryPath().c_str());
    } catch (const std::exception& error) {
        // The shutdown goes on.
        KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING, "crash report not written: %s", error.what());
    }
}

void NodeAgent::shutdownAtExit() {
    // The agent base shuts down once: after an explicit shutdown this returns at once.
    try {
        NodeAgent* agent = getInstance();
        if (agent != nullptr) agent->shutdown(false);
    } catch (...) {
        // Nothing may escape into the exiting host.
    }
}

void NodeAgent::onConfigurationUpdated(std::uint32_t changed, std::int32_t source) {
    Base::onConfigurationUpdated(changed, source);
    if (changed == 0) return;
    updateWebserverConfiguration();
    const std::string text = configurationUpdateText(changed);
    if (!text.empty() && control_ != nullptr) control_->postConfigurationUpdate(text);
}

std::string NodeAgent::configurationUpdateText(std::uint32_t changed) {
    typedef agent::configuration::ConfigFromServer Store;
    Store* store = getConfigFromServer();
    std::ostringstream text;
    const char* separator = "{";
    auto member = [&text, &separator](const char* key) -> std::ostream& {
        text << separator << '"' << key << "\":";
        separator = ",";
        return text;
    };
    // The two configurations are JSON already and go in unchanged; revisions are strings.
    const agent::configuration::RevisionedJson* runtime = store != nullptr ? store->getRuntimeConfiguration() : nullptr;
    if ((changed & Store::RUNTIME_CONFIGURATION) != 0 && runtime != nullptr) {
        refreshRuntimeConfigurationHive();
        member("rtc") << (runtime->json.empty() ? "null" : runtime->json);
        member("rtcRevision") << '"' << runtime->revision << '"';
    }
    if ((changed & Store::AGENT_ENABLED) != 0) member("agentActive") << (isActive() ? "true" : "false");
    const agent::configuration::RevisionedJson* uem = store != nullptr ? store->getUemConfiguration() : nullptr;
    if ((changed & Store::UEM_CONFIGURATION) != 0 && uem != nullptr) {
        member("uemConfig") << (uem->json.empty() ? "null" : uem->json);
        member("uemConfigRevision") << '"' << uem->revision << '"';
    }
    if (std::strcmp(separator, "{") == 0) return std::string();
    text << '}';
    return text.str();
}

void NodeAgent::refreshRuntimeConfigurationHive() {
    agent::configuration::ConfigFromServer* store = getConfigFromServer();
    const std::string json = store != nullptr ? store->getRuntimeConfigurationJson() : std::string();
    getConfiguration().getConfigHub().resolveHive(RUNTIME_CONFIGURATION_HIVE).updateFromJson(json);
}

correlation::Correlation* NodeAgent::getCorrelationIfCreated() {
    try {
        return &requireCorrelation();
    } catch (const agent::CorrelationNotInitializedException&) {
        return nullptr;
    }
}

bool NodeAgent::findProcessGroupIdItem(std::uint32_t key, std::string& value) const {
    const processgroupid::ProcessGroupIdResult& data = getProcessGroupIdData();
    const std::uint64_t count = std::min<std::uint64_t>(data.groupIdItemCount, processgroupid::PGI_MAX_ITEMS);
    for (std::uint64_t index = 0; index < count; ++index) {
        const processgroupid::ProcessGroupIdItem& item = data.groupIdItems[index];
        if (item.key == key && item.value != nullptr) {
            value = item.value;
            return true;
        }
    }
    return false;
}

void NodeAgent::setNodeVersion(const std::string& text) {
    nodeVersion_ = text;
    if (!nodeVersion_.empty() && nodeVersion_[0] == 'v') nodeVersion_.erase(0, 1);
    addProcessGroupTechnology(TECHNOLOGIES__KNOWN__TECHNOLOGY__NODE_JS, std::string(), nodeVersion_);
}

bool isAgentScriptPath(const char* path) {
    static const char NODE_MODULES[] = "node_modules/";
    NodeAgent* agent = NodeAgent::getInstance();
    if (agent == nullptr || path == nullptr) return false;
    const std::string& root = agent->getManagedAgentRootPath();
    const std::size_t length = std::strlen(path);
    if (length <= root.size() || root.compare(0, root.size(), path, root.size()) != 0) return false;
    return std::strncmp(path + root.size(), NODE_MODULES, sizeof NODE_MODULES - 1) != 0;
}

}  // namespace Node
