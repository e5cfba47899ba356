// The settings of one agent: the option values merged from built-in defaults,
// the environment and the host's option text, the debug flags and option sets,
// the structured configuration hub, the server URLs and the agent's directories.
// The agent core creates and owns one per agent; construction and the merges
// run on the constructing thread, after which every agent thread reads it.
#pragma once

#include <apr_errno.h>
#include <apr_pools.h>

#include <atomic>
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
#include "util/FileDescriptor.h"
#include "util/FlagRegistry.h"
#include "util/String.h"
#include "util/Version.h"

class JSONValue;

namespace util {
class Log;
}

namespace agent {

namespace config {
class Directive;
}

// Key/value pairs handed to a merge; a later pair of the same key replaces the
// earlier. An ordered map, since the legacy property map offers no iteration.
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
    // Whether applyServerOptionSet logs each changed option at info (on) or
    // fine level; a cluster worker, which follows its companion, turns it off.
    void setOptionChangesLoggedAtInfo(bool atInfo) { optionChangesAtInfo_.store(atInfo); }
    // Writes the configuration summary to the log (info).
    virtual void dump();
    // Copies the absolute agent library path into buffer; 0 or the failed status.
    [[nodiscard]] virtual apr_status_t getAgentLibraryPath(apr_pool_t* pool, char* buffer, size_t size);
    // Applies a parsed directive file: its pairs merged as options, then the
    // server and the directives that set fields no option reaches. consoleLevel
    // -1 lets the console follow the file level. A null root does nothing.
    // Throws config::ConfigException when the file names no server.
    virtual void applyDirectives(const config::Directive* root, int32_t consoleLevel);

    // The option text: comma-separated key=value items. Returns true.
    bool parseOptionString(const char* text, int32_t priority);
    std::vector<std::string> getServerUrls() const;

    // Every character that is neither alphanumeric nor allowed becomes '_', and
    // so does each ".." (names become parts of file names).
    static void sanitizeName(util::String& text, const char* allowed);
    static std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The display name of a flag: the first "Sampling" becomes ".TC.".
    static std::string normalizeOptionKey(const std::string& name);
    // A secret for log lines and dumps: "****" for any non-empty text.
    static std::string maskSecret(const std::string& text);
    // A URL or a ';' list of them for log lines and dumps with any user
    // information masked ("****"), even where no scheme stands, and the values
    // of secret-named path steps and parameters hidden.
    static std::string maskUrlUserInfo(const std::string& url);
    // A library's text about a URL (libcurl's "Could not resolve proxy: X",
    // where X is a piece of a malformed password) with every word hidden that
    // stands in the URL's user information and nowhere else in the URL.
    static std::string maskUrlPieces(const std::string& text, const std::string& url);
    // The URLs of a ';' list, read as URLs: a URL's user information ends at
    // its last '@' (before the next "scheme://" of the list), whatever its
    // password holds, and only a ';' after that ends the URL.
    static std::vector<std::string> splitUrlList(const std::string& text);
    // Whether an environment variable holds URLs: a proxy's (HTTP_PROXY,
    // QV_PROXY, ...) or the server option's.
    static bool isUrlVariable(const std::string& name);
    // Where the first "scheme://" at or after from begins in text, or npos.
    static std::size_t findUrlStart(const std::string& text, std::size_t from);
    // Where the user information of the URL text[begin, bound) lies, as every
    // reader of URLs finds it (each with its own rules on what it holds):
    // start, after the first "scheme://" (begin where none stands before
    // bound); at, the last '@' from start to bound, else npos; colon, the
    // first ':' from start to at, else npos.
    struct UserInfo {
        std::size_t start;
        std::size_t at;
        std::size_t colon;
    };
    static UserInfo userInfoOf(const std::string& text, std::size_t begin, std::size_t bound);
    // Appends to values the secrets of a URL, to be held (util::secrets::add,
    // once for all a reader collects): the password of its user information
    // and the values of its secret-named path steps and query parameters; for
    // a URL the agent connects to (connected: its server's, a proxy's), also a
    // user without password and the URL whole.
    static void collectUrlSecrets(const std::string& url, bool connected, std::vector<std::string>& values);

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
    // Throws util::AprException naming the path on failure, and on a folder
    // on the way or a group folder that is not this user's to use.
    static void createProcessGroupConfigurationDir(const util::String& path, apr_pool_t* pool);
    // The group folder, made as above and opened: its files are read and
    // written relative to the descriptor. Throws util::AprException.
    static util::FileDescriptor openProcessGroupConfigurationDir(const std::string& path);
    // The parsed "binaries.json"; std::invalid_argument "invalid json" when it is no object.
    std::unique_ptr<JSONValue> loadBinariesJson(apr_pool_t* pool);
    // The agent library that "binaries.json" names for the type, key and platform:
    // "<home>/agent/bin/<installer-version>/<platform>/<name>". The file names code
    // to run, so only a trusted one is read. Throws when the file is missing,
    // untrusted or invalid, or has no such entry.
    util::String getBinariesJsonAgentPath(AgentType type, const std::string& key, const std::string& platform,
                                          apr_pool_t* pool);
    // The installer's version ("0.0.0.20000101-000000" for "dev" or when unknown);
    // throws for a text of more parts than a version has.
    util::Version getInstallerVersion(AgentType type, const std::string& branch, const std::string& platform,
                                      apr_pool_t* pool);

    // Pieces of the library path and home search, open for tests.
    // The home of a library path: the text before its last "/agent/", else three levels up.
    std::string deriveHomeFromLibraryPath(const std::string& libraryPath);
    // The loader path after the last "-agentpath:" before "libkestrovaloader"'s '='; 0 or a status.
    [[nodiscard]] static apr_status_t findLoaderPathFromCommandLine(const std::string& commandLine, size_t size,
                                                                    std::string& path);
    [[nodiscard]] static apr_status_t findAgentLibraryFromEnvironment(std::string& path);
    // True when the path is a regular ELF file; the library is never loaded to find out.
    static bool isLoadableLibrary(const std::string& path);
    // 0 when a file can be created in dir, else the failing status.
    [[nodiscard]] static apr_status_t isDirectoryWritable(const std::string& dir);

    // Getters.
    util::Log* getLog() const { return log_; }
    const util::String& getAgentName() const { return agentName_; }
    AgentType getAgentType() const { return agentType_; }
    const util::String& getServer() const { return server_; }
    const util::String& getProxy() const { return proxy_; }
    const util::String& getTenant() const { return tenant_; }
    const util::String& getTenantToken() const { return tenantToken_; }
    int32_t getProcessAgentHooking() const { return processAgentHooking_; }
    int32_t getVolatileProcessGroup() const { return volatileProcessGroup_; }
    const util::String& getCaInfo() const { return caInfo_; }
    config::structured::ConfigHub& getConfigHub() { return configHub_; }
    uint64_t getShutdownDelayMs() const { return shutdownDelayMs_; }
    uint64_t getWait() const { return wait_; }
    bool isEnvironmentDetection() const { return environmentDetection_; }
    int32_t getFileLogLevel() const { return fileLogLevel_; }
    int32_t getConsoleLogLevel() const { return consoleLogLevel_; }
    const util::String& getLogStream() const { return logStream_; }
    const util::String& getCustomMonitoredApp() const { return customMonitoredApp_; }
    const util::String& getLogFile() const { return logFile_; }
    uint64_t getLogFileSize() const { return logFileSize_; }
    const util::String& getDebugFlagsText() const { return debugFlagsText_; }
    const util::String& getHiresTimer() const { return hiresTimer_; }
    int32_t getTimerModeBits() const { return timerModeBits_; }
    int32_t getPmcCounter() const { return pmcCounter_; }
    uint64_t getBufferSize() const { return bufferSize_; }
    uint64_t getBackupQueueSize() const { return backupQueueSize_; }
    uint64_t getAsyncMessageQueueSize() const { return asyncMessageQueueSize_; }
    uint64_t getPeriodicTaskIntervalMs() const { return periodicTaskIntervalMs_; }
    uint64_t getSwitchUrlIntervalMs() const { return switchUrlIntervalMs_; }
    uint64_t getLimitInitialEndpoints() const { return limitInitialEndpoints_; }
    int32_t getMaxAsyncPayloadSize() const { return maxAsyncPayloadSize_ ? maxAsyncPayloadSize_->get() : 524288; }
    uint64_t getStringTruncationLimit() const { return stringTruncationLimit_; }
    uint64_t getCachedStringMinimumLength() const { return cachedStringMinimumLength_; }
    uint64_t getStringCacheSize() const { return stringCacheSize_; }
    uint64_t getBrokerBasedStringCacheSize() const { return brokerBasedStringCacheSize_; }
    uint64_t getUncachedThresholdMs() const { return uncachedThresholdMs_; }
    uint64_t getAbsoluteSubpathLimit() const { return absoluteSubpathLimit_; }
    uint64_t getAbsoluteNodeLimit() const { return absoluteNodeLimit_; }
    uint64_t getAbsoluteAttachmentLimit() const { return absoluteAttachmentLimit_; }
    uint64_t getSubpathNodeCallstackLimit() const { return subpathNodeCallstackLimit_; }
    const util::String& getApplicationId() const { return applicationId_; }
    const util::String& getLocalToVirtualHostname() const { return localToVirtualHostname_; }
    bool isIgnoreDynamicPort() const { return ignoreDynamicPort_; }
    uint64_t getAggregationIgnoreCount() const { return aggregationIgnoreCount_; }
    bool isEnableUseMsgStrExceptionAggregation() const { return enableUseMsgStrExceptionAggregation_; }
    bool isTreatJdbcNodeExceptionsUnique() const { return treatJdbcNodeExceptionsUnique_; }
    bool isEnableHostnameResolution() const { return enableHostnameResolution_; }
    uint64_t getHostnameResolutionMaximumAge() const { return hostnameResolutionMaximumAge_; }
    uint64_t getHostnameResolutionRefreshPeriod() const { return hostnameResolutionRefreshPeriod_; }
    uint64_t getWatchdogTimeout() const { return watchdogTimeout_; }
    uint64_t getWatchdogPort() const { return watchdogPort_; }
    const util::String& getAgentAdditionalDebugOption() const { return agentAdditionalDebugOption_; }
    const util::String& getStorage() const { return storage_; }
    DebugFlags& getDebugFlags() { return *debugFlags_; }
    const OptionSet& getOptionSet() const { return optionSet_; }
    const OptionSet& getDebugFlagOptionSet() const { return debugFlagOptionSet_; }
    bool isNoBootstrap() const { return noBootstrap_; }
    const util::String& getEnvironmentName() const { return environmentName_; }
    bool isEnableNetworkDriveMonitoring() const { return enableNetworkDriveMonitoring_; }
    bool isDisableWifiAdapterMonitoring() const { return disableWifiAdapterMonitoring_; }
    const util::String& getOverrideHostname() const { return overrideHostname_; }
    util::FlagRegistry* getFlagRegistry() const { return flagRegistry_; }

    // Fields that the technology loader sets directly.
    void setAgentName(const util::String& name) { agentName_ = name; }
    void setLogFile(const util::String& path) { logFile_ = path; }
    void setServer(const util::String& url) { server_ = url; }
    // Microseconds.
    void setWait(uint64_t microseconds) { wait_ = microseconds; }
    // Whether web requests record their CPU times; on unless a technology
    // switches it off.
    bool isCaptureCpuTimes() const { return captureCpuTimes_.load(std::memory_order_relaxed); }
    void setCaptureCpuTimes(bool on) { captureCpuTimes_.store(on, std::memory_order_relaxed); }

protected:
    // A technology's own debug flags in place of the base's (on the same log and registry).
    void replaceDebugFlags(std::unique_ptr<DebugFlags> debugFlags) { debugFlags_ = std::move(debugFlags); }

private:
    std::atomic<bool> optionChangesAtInfo_{true};
    std::atomic<bool> captureCpuTimes_{true};
    // Reads "standalone.conf" from the configuration directory and applies it;
    // a missing or unusable file leaves the defaults without a line.
    void applyDirectiveFile();
    void applyDebugFlagsText();
    void selectTimerMode();
    void checkNames();
    // Registers the secret values now held (util::secrets): the tenant token,
    // the secrets of the server and proxy URLs, the values of secret-named
    // items of properties and of secret-named environment variables.
    void registerSecrets(const OptionProperties& properties);
    void checkClassicProductSettings();
    [[nodiscard]] apr_status_t detectAgentLibraryPath(std::string& path);

    util::Log* log_;
    util::String agentName_;
    AgentType agentType_;
    util::String server_;
    util::String proxy_;
    util::String tenant_;
    util::String tenantToken_;
    int32_t processAgentHooking_;
    int32_t volatileProcessGroup_;
    util::String caInfo_;
    config::structured::ConfigHub configHub_;
    uint64_t shutdownDelayMs_;
    uint64_t wait_;
    bool environmentDetection_;
    int32_t fileLogLevel_;
    int32_t consoleLogLevel_;
    util::String logStream_;
    util::String customMonitoredApp_;
    util::String logFile_;
    uint64_t logFileSize_;
    util::String debugFlagsText_;
    util::String hiresTimer_;
    int32_t timerModeBits_;
    int32_t pmcCounter_;
    uint64_t bufferSize_;
    uint64_t backupQueueSize_;
    uint64_t asyncMessageQueueSize_;
    uint64_t periodicTaskIntervalMs_;
    uint64_t switchUrlIntervalMs_;
    uint64_t limitInitialEndpoints_;
    util::FlagRegistry::IntHandle maxAsyncPayloadSize_;
    uint64_t stringTruncationLimit_;
    uint64_t cachedStringMinimumLength_;
    uint64_t stringCacheSize_;
    uint64_t brokerBasedStringCacheSize_;
    uint64_t uncachedThresholdMs_;
    uint64_t absoluteSubpathLimit_;
    uint64_t absoluteNodeLimit_;
    uint64_t absoluteAttachmentLimit_;
    uint64_t subpathNodeCallstackLimit_;
    util::String applicationId_;
    util::String localToVirtualHostname_;
    bool ignoreDynamicPort_;
    uint64_t aggregationIgnoreCount_;
    bool enableUseMsgStrExceptionAggregation_;
    bool treatJdbcNodeExceptionsUnique_;
    bool enableHostnameResolution_;
    uint64_t hostnameResolutionMaximumAge_;
    uint64_t hostnameResolutionRefreshPeriod_;
    uint64_t watchdogTimeout_;
    uint64_t watchdogPort_;
    util::String agentAdditionalDebugOption_;
    util::String storage_;
    std::unique_ptr<DebugFlags> debugFlags_;
    OptionSet optionSet_;
    OptionSet debugFlagOptionSet_;
    bool noBootstrap_;
    util::String environmentName_;
    bool enableNetworkDriveMonitoring_;
    bool disableWifiAdapterMonitoring_;
    util::String overrideHostname_;
    util::FlagRegistry* flagRegistry_;
    // Where the items of the option text or argument vector in the merge stood
    // and how long they were ("item 3 (12 characters)") by lower-case key: the
    // unknown-option line names the place, never the key. Filled and emptied around the merge by
    // parseOptionString and setFromArguments, on the constructing thread.
    std::map<std::string, std::string> itemPlaces_;
};

}  // namespace agent
