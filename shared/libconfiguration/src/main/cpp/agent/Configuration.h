// The settings of one agent: the option values merged from built-in defaults,
// the environment and the host's option text, the debug flags and option sets,
// the structured configuration hub, the server URLs and the agent's directories.
// The agent core creates and owns one per agent; construction and the merges
// run on the constructing thread, after which every agent thread reads it.
#pragma once

#include <apr_errno.h>
#include <apr_pools.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "agent/AgentType.h"
#include "agent/DebugFlags.h"
#include "agent/OptionSet.h"
#include "agent/OptionTable.h"
#include "agent/ProcessGroupFacts.h"
#include "agent/TimerMode.h"
#include "agent/config/structured/ConfigHub.h"
#include "util/FlagRegistry.h"
#include "util/String.h"

class JSONValue;

namespace util {
class Log;
}

namespace agent {

namespace config {
class Directive;
}

// Key/value pairs handed to a merge; a later pair of the same key replaces the earlier.
typedef std::map<std::string, std::string> OptionProperties;

class Configuration : private boost::noncopyable {
public:
    static constexpr uint64_t DEFAULT_LOG_FILE_SIZE = 10485760;
    static const char* const DIRECTIVE_FILE_NAME;

    // log and flagRegistry are not owned and may be null.
    Configuration(util::Log* log, AgentType agentType, util::FlagRegistry* flagRegistry);
    // The same with the process-group facts given instead of read from the process.
    Configuration(util::Log* log, AgentType agentType, util::FlagRegistry* flagRegistry,
                  const ProcessGroupFacts& processGroup);

    virtual const std::vector<TimerMode>& getTimerModes() const;
    // Parses value into the field of the key's row; an unknown key does nothing.
    virtual void parseOptionValue(OptionTable& table, const char* key, const char* value);
    // Fills an empty table with every option row, defaults from the current fields.
    virtual void buildOptionTable(OptionTable& table);
    virtual ~Configuration();
    // Pairs "key=value" of an argument vector, merged with priority 20.
    virtual bool setFromArguments(int count, const char* const* arguments, bool environmentFirst);
    // Merges pairs with the environment into the fields and checks the result;
    // never fails: every problem is a log line. Returns true.
    virtual bool applyOptions(const OptionProperties& properties, bool environmentFirst, int32_t priority);
    virtual void applyServerOptions(const std::string& document, int32_t priority);
    // Applies the server's option maps to the flag registry and the debug flags.
    virtual void applyServerOptionSet(const std::string& document, int32_t priority, bool asDefault);
    // Writes the configuration summary to the log (info).
    virtual void dump();
    // Copies the absolute agent library path into buffer; 0 or the failed status.
    virtual apr_status_t getAgentLibraryPath(apr_pool_t* pool, char* buffer, size_t size);
    // Applies a parsed directive file. A null root does nothing; the directive
    // file parser is not part of this build yet.
    virtual void applyDirectives(const config::Directive* root, int32_t consoleLevel);

    // The option text: comma-separated key=value items. Returns true.
    bool parseOptionString(const char* text, int32_t priority);
    std::vector<std::string> getServerUrls() const;

    // Every character that is neither alphanumeric nor allowed becomes '_'.
    static void sanitizeName(util::String& text, const char* allowed);
    static std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The display name of a flag: the first "Sampling" becomes ".TC.".
    static std::string normalizeOptionKey(const std::string& name);
    // A secret for log lines and dumps: "****" for any non-empty text.
    static std::string maskSecret(const std::string& text);
    // A URL for log lines and dumps with any user information masked.
    static std::string maskUrlUserInfo(const std::string& url);

    // Directories and installation files.
    util::String getHomeDirectory(apr_pool_t* pool);
    util::String getConfigDirectory(apr_pool_t* pool);
    util::String getFullServerCertificatePath(apr_pool_t* pool);
    util::String getServerCertificatePath(apr_pool_t* pool);
    util::String getDefaultRuntimeDirectory(apr_pool_t* pool);
    util::String getBinariesJsonPath(apr_pool_t* pool);
    util::String getAgentStateFilePath(apr_pool_t* pool);
    util::String getStorageDirectory(apr_pool_t* pool);
    util::String resolveStorageDirectory(apr_pool_t* pool);
    // The normalised candidate when it exists or was created and its log
    // directory is writable; else empty, with a line saying why.
    util::String prepareStorageDirectory(apr_pool_t* pool, const util::String& candidate);
    util::String getLogDirectory(apr_pool_t* pool);
    util::String getStorageLogDirectory(apr_pool_t* pool);
    util::String getSupportAlertsDirectory(apr_pool_t* pool);
    util::String getCrashReportsDirectory(apr_pool_t* pool);
    util::String getMemoryDumpDirectory(apr_pool_t* pool);
    util::String getStorageConfigDirectory(apr_pool_t* pool);
    util::String getRuntimeFilePath(uint64_t groupId, bool byName, apr_pool_t* pool);
    // Throws util::AprException naming the path on failure.
    void createProcessGroupConfigurationDir(const util::String& path, apr_pool_t* pool);
    // The parsed "binaries.json"; std::invalid_argument "invalid json" when it is no object.
    std::unique_ptr<JSONValue> loadBinariesJson(apr_pool_t* pool);
    // The installer version text ("0.0.0.20000101-000000" for "dev" or when unknown).
    std::string getInstallerVersion(AgentType type, const std::string& branch, const std::string& platform,
                                    apr_pool_t* pool);

    // Pieces of the library path and home search, open for tests.
    // The home of a library path: the text before its last "/agent/", else three levels up.
    std::string deriveHomeFromLibraryPath(const std::string& libraryPath);
    // The loader path after the last "-agentpath:" before "libkestrovaloader"'s '='; 0 or a status.
    static apr_status_t findLoaderPathFromCommandLine(const std::string& commandLine, size_t size,
                                                      std::string& path);
    static apr_status_t findAgentLibraryFromEnvironment(std::string& path);
    // True when the path is a regular ELF file; the library is never loaded to find out.
    static bool isLoadableLibrary(const std::string& path);
    // 0 when a file can be created in dir, else the failing status.
    static apr_status_t isDirectoryWritable(const std::string& dir);

    // Getters.
    util::Log* getLog() const { return log; }
    const util::String& getAgentName() const { return agentName; }
    AgentType getAgentType() const { return agentType; }
    const util::String& getServer() const { return server; }
    const util::String& getProxy() const { return proxy; }
    const util::String& getTenant() const { return tenant; }
    const util::String& getTenantToken() const { return tenantToken; }
    int32_t getProcessAgentHooking() const { return processAgentHooking; }
    int32_t getVolatileProcessGroup() const { return volatileProcessGroup; }
    const util::String& getCaInfo() const { return caInfo; }
    config::structured::ConfigHub& getConfigHub() { return configHub; }
    uint64_t getShutdownDelayMs() const { return shutdownDelayMs; }
    uint64_t getWait() const { return wait; }
    bool isEnvironmentDetection() const { return environmentDetection; }
    int32_t getFileLogLevel() const { return fileLogLevel; }
    int32_t getConsoleLogLevel() const { return consoleLogLevel; }
    const util::String& getLogStream() const { return logStream; }
    const util::String& getCustomMonitoredApp() const { return customMonitoredApp; }
    const util::String& getLogFile() const { return logFile; }
    uint64_t getLogFileSize() const { return logFileSize; }
    const util::String& getDebugFlagsText() const { return debugFlagsText; }
    const util::String& getHiresTimer() const { return hiresTimer; }
    int32_t getTimerModeBits() const { return timerModeBits; }
    int32_t getPmcCounter() const { return pmcCounter; }
    uint64_t getBufferSize() const { return bufferSize; }
    uint64_t getBackupQueueSize() const { return backupQueueSize; }
    uint64_t getAsyncMessageQueueSize() const { return asyncMessageQueueSize; }
    uint64_t getPeriodicTaskIntervalMs() const { return periodicTaskIntervalMs; }
    uint64_t getSwitchUrlIntervalMs() const { return switchUrlIntervalMs; }
    uint64_t getLimitInitialEndpoints() const { return limitInitialEndpoints; }
    int32_t getMaxAsyncPayloadSize() const { return maxAsyncPayloadSize ? maxAsyncPayloadSize->get() : 524288; }
    uint64_t getStringTruncationLimit() const { return stringTruncationLimit; }
    uint64_t getCachedStringMinimumLength() const { return cachedStringMinimumLength; }
    uint64_t getStringCacheSize() const { return stringCacheSize; }
    uint64_t getBrokerBasedStringCacheSize() const { return brokerBasedStringCacheSize; }
    uint64_t getUncachedThresholdMs() const { return uncachedThresholdMs; }
    uint64_t getAbsoluteSubpathLimit() const { return absoluteSubpathLimit; }
    uint64_t getAbsoluteNodeLimit() const { return absoluteNodeLimit; }
    uint64_t getAbsoluteAttachmentLimit() const { return absoluteAttachmentLimit; }
    uint64_t getSubpathNodeCallstackLimit() const { return subpathNodeCallstackLimit; }
    const util::String& getApplicationId() const { return applicationId; }
    const util::String& getLocalToVirtualHostname() const { return localToVirtualHostname; }
    bool isIgnoreDynamicPort() const { return ignoreDynamicPort; }
    uint64_t getAggregationIgnoreCount() const { return aggregationIgnoreCount; }
    bool isEnableUseMsgStrExceptionAggregation() const { return enableUseMsgStrExceptionAggregation; }
    bool isTreatJdbcNodeExceptionsUnique() const { return treatJdbcNodeExceptionsUnique; }
    bool isEnableHostnameResolution() const { return enableHostnameResolution; }
    uint64_t getHostnameResolutionMaximumAge() const { return hostnameResolutionMaximumAge; }
    uint64_t getHostnameResolutionRefreshPeriod() const { return hostnameResolutionRefreshPeriod; }
    uint64_t getWatchdogTimeout() const { return watchdogTimeout; }
    uint64_t getWatchdogPort() const { return watchdogPort; }
    const util::String& getAgentAdditionalDebugOption() const { return agentAdditionalDebugOption; }
    const util::String& getStorage() const { return storage; }
    DebugFlags& getDebugFlags() { return *debugFlags; }
    const OptionSet& getOptionSet() const { return optionSet; }
    const OptionSet& getDebugFlagOptionSet() const { return debugFlagOptionSet; }
    bool isNoBootstrap() const { return noBootstrap; }
    const util::String& getEnvironmentName() const { return environmentName; }
    bool isEnableNetworkDriveMonitoring() const { return enableNetworkDriveMonitoring; }
    bool isDisableWifiAdapterMonitoring() const { return disableWifiAdapterMonitoring; }
    const util::String& getOverrideHostname() const { return overrideHostname; }
    util::FlagRegistry* getFlagRegistry() const { return flagRegistry; }

private:
    void applyDebugFlagsText();
    void selectTimerMode();
    void checkNames();
    void checkClassicProductSettings();
    bool isSharedDirectoryAcceptable(const std::string& dir) const;
    apr_status_t detectAgentLibraryPath(std::string& path);

    util::Log* log;
    util::String agentName;
    AgentType agentType;
    util::String server;
    util::String proxy;
    util::String tenant;
    util::String tenantToken;
    int32_t processAgentHooking;
    int32_t volatileProcessGroup;
    util::String caInfo;
    config::structured::ConfigHub configHub;
    uint64_t shutdownDelayMs;
    uint64_t wait;
    bool environmentDetection;
    int32_t fileLogLevel;
    int32_t consoleLogLevel;
    util::String logStream;
    util::String customMonitoredApp;
    util::String logFile;
    uint64_t logFileSize;
    util::String debugFlagsText;
    util::String hiresTimer;
    int32_t timerModeBits;
    int32_t pmcCounter;
    uint64_t bufferSize;
    uint64_t backupQueueSize;
    uint64_t asyncMessageQueueSize;
    uint64_t periodicTaskIntervalMs;
    uint64_t switchUrlIntervalMs;
    uint64_t limitInitialEndpoints;
    util::FlagRegistry::IntHandle maxAsyncPayloadSize;
    uint64_t stringTruncationLimit;
    uint64_t cachedStringMinimumLength;
    uint64_t stringCacheSize;
    uint64_t brokerBasedStringCacheSize;
    uint64_t uncachedThresholdMs;
    uint64_t absoluteSubpathLimit;
    uint64_t absoluteNodeLimit;
    uint64_t absoluteAttachmentLimit;
    uint64_t subpathNodeCallstackLimit;
    util::String applicationId;
    util::String localToVirtualHostname;
    bool ignoreDynamicPort;
    uint64_t aggregationIgnoreCount;
    bool enableUseMsgStrExceptionAggregation;
    bool treatJdbcNodeExceptionsUnique;
    bool enableHostnameResolution;
    uint64_t hostnameResolutionMaximumAge;
    uint64_t hostnameResolutionRefreshPeriod;
    uint64_t watchdogTimeout;
    uint64_t watchdogPort;
    util::String agentAdditionalDebugOption;
    util::String storage;
    std::unique_ptr<DebugFlags> debugFlags;
    OptionSet optionSet;
    OptionSet debugFlagOptionSet;
    bool noBootstrap;
    util::String environmentName;
    bool enableNetworkDriveMonitoring;
    bool disableWifiAdapterMonitoring;
    util::String overrideHostname;
    util::FlagRegistry* flagRegistry;
};

}  // namespace agent
