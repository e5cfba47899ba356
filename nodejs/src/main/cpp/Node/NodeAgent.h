// The agent object of a monitored Node.js process: the path agent specialised for
// Node.js (name "NodeAgent", type nodejs, technology version from the add-on's
// file name), configured from the host's option text, handing every server
// configuration change to JavaScript through the native-interface control.
// NiAgent creates one on the JavaScript thread and drives its life; instance
// is set last in construction and cleared by the destructor.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Node/NodeHeapDumpController.h"
#include "Node/SupportAlertRequest.h"
#include "agent/PathAgent.h"
#include "util/PublishedPointer.h"

namespace correlation {
class AttachmentPool;
class Correlation;
}  // namespace correlation

namespace technology {
namespace ws {
namespace config {
class WebserverConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace uem {
class JSAgentStatsMetrics;
}

namespace Node {

class INativeInterfaceControl;
class UemNodeAgentContext;
class MetricsProcessor;

namespace module {
class NodeClassDataModule;
}

class NodeAgent : public agent::PathAgent {
public:
    // control: not owned, may be null.
    NodeAgent(const std::string& optionText, const std::string& addonPath, INativeInterfaceControl* control);
    ~NodeAgent() override;

    static NodeAgent* getInstance() { return current.load(std::memory_order_acquire); }

    void setUp() override;
    [[nodiscard]] bool initialize() override;
    void shutdown(bool forkedChild) override;
    std::unique_ptr<agent::Configuration> createConfiguration() override;
    std::unique_ptr<correlation::AttachmentPool> createAttachmentPool() override;
    // The database calls of the JavaScript sensors fold by the "ADK-DB" rule.
    void registerAggregationRules() override;
    std::int32_t getAgentLibraryPath(char* buffer, std::size_t size) override;
    void onConfigurationUpdated(std::uint32_t changed, std::int32_t source) override;

    // The real-user monitoring context; null before setUp. Any thread.
    UemNodeAgentContext* getUemNodeAgentContext() const { return uemContext_.load(); }
    // Builds a webserver configuration from the agent's sources and installs
    // it in the UEM agent context. Any thread; nothing before setUp.
    void updateWebserverConfiguration();

    // The engine, or null before it exists and after it was let go.
    correlation::Correlation* getCorrelationIfCreated();

    // The texts of the runtime information; nodeVersion loses a leading 'v'.
    void setNodeVersion(const std::string& text);
    void setManagedAgentVersion(const std::string& text) { managedAgentVersion_ = text; }
    void setScriptName(const std::string& text) { scriptName_ = text; }
    void setNodeAppName(const std::string& text) { nodeAppName_ = text; }
    void setManagedAgentRootPath(const std::string& text) { managedAgentRootPath_ = text; }
    const std::string& getNodeVersion() const { return nodeVersion_; }
    const std::string& getManagedAgentRootPath() const { return managedAgentRootPath_; }
    const std::string& getManagedAgentVersion() const { return managedAgentVersion_; }
    const std::string& getScriptName() const { return scriptName_; }
    const std::string& getNodeAppName() const { return nodeAppName_; }

    // The text of the first process-group id item with the key that has one.
    [[nodiscard]] bool findProcessGroupIdItem(std::uint32_t key, std::string& value) const;

    // The native-interface control given at construction; may be null.
    INativeInterfaceControl* getControl() const { return control_; }
    NodeHeapDumpController& getHeapDumpController() { return heapDumpController_; }
    module::NodeClassDataModule* getClassDataModule() const { return classDataModule_.get(); }

    // JavaScript thread: records an uncaught exception the JavaScript part
    // reports (the module list is taken over) and writes its support alert.
    void generateSupportAlert(const std::string& exceptionMessage, const std::string& executablePath,
                              bool agentRelevant, bool forced, std::vector<std::string>& moduleCache);
    const SupportAlertRequest& getSupportAlertRequest() const { return supportAlertRequest_; }
    // Run first by shutdown: a forced request less than 5 s old gets a crash
    // report. A failure is logged, never thrown.
    void writeCrashReportIfRequested();
    // The wall clock of the support-alert requests, in microseconds (tests).
    typedef std::int64_t (*WallClock)();
    void setSupportAlertClockForTest(WallClock clock) { supportAlertClock_ = clock; }
    // The Node metrics module, for the agent's whole life.
    MetricsProcessor* getMetricsProcessor() const { return metricsProcessor_.get(); }

    // "48" for libkestrovanode_48.node: the text between the last '_' and the
    // last ".node"; empty when either is missing.
    static std::string versionTextOf(const std::string& addonPath);

private:
    typedef agent::PathAgent Base;

    static void shutdownAtExit();
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> buildWebserverConfiguration();
    // The browser agent statistics of the current UEM context, replacing earlier ones.
    void startJsAgentStats();
    // forkedChild: the parent's timer thread is gone, so nothing is waited for.
    void stopJsAgentStats(bool forkedChild);
    // The JSON text handed to JavaScript for one change; empty when nothing to tell.
    std::string configurationUpdateText(std::uint32_t changed);
    // Loads the server's runtime configuration into the structured hive 1.
    void refreshRuntimeConfigurationHive();
    void setSupportAlertRequest(const std::string& exceptionMessage, const std::string& executablePath,
                                bool agentRelevant, bool forced, std::vector<std::string>& moduleCache);
    void writeSupportAlert();

    static std::atomic<NodeAgent*> current;

    std::string libraryPath_;
    std::string nodeVersion_;
    std::string managedAgentVersion_;
    std::string scriptName_;
    std::string nodeAppName_;
    std::string managedAgentRootPath_;
    std::unique_ptr<MetricsProcessor> metricsProcessor_;
    INativeInterfaceControl* control_;
    SupportAlertRequest supportAlertRequest_;
    WallClock supportAlertClock_;
    NodeHeapDumpController heapDumpController_;
    std::unique_ptr<module::NodeClassDataModule> classDataModule_;
    util::PublishedPointer<UemNodeAgentContext> uemContext_;
    // Samples the UEM context's counters: declared after it, so it stops first.
    std::unique_ptr<uem::JSAgentStatsMetrics> jsAgentStats_;
    // initialize ran: the modules may be running until shutdown.
    bool initializeCalled_ = false;
};

// Whether the path lies in the agent's own JavaScript: below the managed
// agent's root path but not in its node_modules. False without a Node agent.
bool isAgentScriptPath(const char* path);

}  // namespace Node
