// The tracing engine of the agent: one per traced process, the façade of the
// tracing calls. It owns the tables behind the opaque trace, link (LinkOperations)
// and attachment handles, the sub-path and node pools, its copy of the
// settings, the sending side (PathSender) and the report throttles. Tracing
// calls come from the JavaScript thread (any thread of a worker); the sender
// thread sends and runs the time-out sweep. Shared structures are guarded by
// their own locks, counters are atomic, and each sub-path by its access word.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "agent/AgentType.h"
#include "correlation/CorrelationRuntimeConfig.h"
#include "correlation/CorrelationStartupConfig.h"
#include "correlation/PathData.h"
#include "correlation/Types.h"
#include "correlation/detail/CorrelationDebugLogFlags.h"
#include "correlation/detail/PathAccessor.h"
#include "correlation/detail/RecyclingPool.h"
#include "correlation/detail/ReportThrottles.h"
#include "util/StdMutex.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace communication {
class IClusterIdProvider;
class IServerIdProvider;
class MessageAllocator;
}  // namespace communication
}  // namespace agent

namespace instrumentation {
namespace core {
class IMethodRegistry;
}  // namespace core
}  // namespace instrumentation

namespace util {
class FlagRegistry;
class HashableString;
class IAgentStateProvider;
class IStringCache;
class Log;
}  // namespace util

namespace correlation {

class AggregationRule;
class AggregationRuleContainer;
class AggregationTask;
class Attachment;
class AttachmentPool;
class AttachmentProcessingTask;
class AttachmentValue;
class AutosensorStatistics;
class CorrelationState;
class DeletionTask;
class DirectAttachments;
class ExponentSampler;
class HostnameProcessor;
class ICorrelationEventNotification;
class IHostnameResolving;
class ITagIdProvider;
class ITimeProvider;
class Link;
class LinkAggregationTask;
class LinkOperations;
class LowContributorTask;
class Node;
class NodeProcessor;
class PathAnalyzer;
class PathSender;
class RandomPathInfo;
class SamplingController;
class SqlNormalizationCache;
class SqlNormalizationTask;
class StatisticsCollector;
class SubPath;
class SubPathAccess;
class SubPathMessageVisitor;
class TimeoutHandler;
class UrlSamplingKeys;
class WarningLimiter;
struct LinkSerializeRequest;
struct NodeProcessingState;
struct PathStatistics;

class Correlation : private boost::noncopyable {
public:
    static constexpr uint32_t MAXIMUM_KEPT_SUB_PATHS = 2048;
    static constexpr uint32_t MAXIMUM_KEPT_NODES = 16384;
    static constexpr uint32_t MAXIMUM_GLOBAL_ATTACHMENTS = 16;
    static constexpr int32_t REPEATED_LINK_LIMIT = 100;
    // Longer link texts are cut in log lines.
    static constexpr size_t LOGGED_LINK_LENGTH = 512;

    // One method event of the caller.
    struct MethodNodeParameter {
        // The caller's number of the node; exit, suspend and resume name the current node's.
        SerialNo serialNo;
        MethodId methodId;
        // The method category in the high 16 bits, the method flags in the low 16.
        uint32_t attributes;
        // -1: now.
        Ticks time;
        // -1: measured when CPU times are captured, else unknown.
        NanoSeconds cpuTime;
        // The thread's allocated bytes so far; negative: unknown.
        int64_t allocatedBytes;
    };

    // The attachment pointer that stands for the attachment of an ignored path.
    static Attachment* ignoredAttachmentPointer() { return reinterpret_cast<Attachment*>(IGNORED_ATTACHMENT); }
    static Attachment* directAttachmentPointer() { return reinterpret_cast<Attachment*>(DIRECT_ATTACHMENT); }

    // What the engine is made from: its settings, the collaborators it uses
    // and the three it owns. "Borrowed" fields are not owned: the engine keeps
    // the pointer, so the object must outlive the engine. The constructor
    // refuses a null in any pointer but the hostname resolver.
    struct Setup {
        // Copied. A cluster worker's engine (quieter logs, no settings table).
        bool worker = false;
        // Copied. Selects the aggregation rules that serve the agent.
        agent::AgentType agentType = agent::AGENT_TYPE_NODEJS;
        // Borrowed, not null, must outlive the engine: the state shared with
        // the agent (pool sizes, statistics, warnings).
        CorrelationState* state = nullptr;
        // Borrowed, not null, must outlive the engine: the APR pool of the
        // link table.
        apr_pool_t* pool = nullptr;
        // Borrowed, not null, must outlive the engine: the runtime flags the
        // settings and debug flags are read from (again by reloadConfiguration).
        util::FlagRegistry* runtimeConfig = nullptr;
        // Copied. The agent options the runtime settings default to.
        CorrelationRuntimeConfig::ExternDefaults externDefaults{};
        // Copied. The settings fixed for the engine's life.
        CorrelationStartupConfig startupConfig;
        // Borrowed, not null, must outlive the engine: interns string values.
        util::IStringCache* stringCache = nullptr;
        // Borrowed, may be null (no hostname processing; setHostnameResolver
        // may set it later), must outlive the engine when set.
        IHostnameResolving* hostnameResolver = nullptr;
        // Borrowed, not null, must outlive the engine.
        util::Log* log = nullptr;
        // Borrowed, not null, must outlive the engine: the server ids of paths.
        agent::communication::IServerIdProvider* serverIds = nullptr;
        // Borrowed, not null, must outlive the engine: the cluster id of links.
        agent::communication::IClusterIdProvider* clusterIds = nullptr;
        // Borrowed, not null, must outlive the engine: whether paths may start.
        util::IAgentStateProvider* agentState = nullptr;
        // Copied. The agent's id: of paths that name no sub-agent, and of this
        // agent's links.
        int32_t defaultAgentId = 0;
        // Copied. The second id of the links made and parsed here (the tenant's).
        int32_t secondId = 0;
        // Copied. Logs the settings table at info outside a worker.
        bool logSettings = false;
        // Owned (taken over, also when the constructor throws), not null: the
        // tag ids of new paths.
        std::unique_ptr<ITagIdProvider> tagIds;
        // Owned, not null: the clock of the tracing calls.
        std::unique_ptr<ITimeProvider> timeProvider;
        // Owned, not null: the attachments of all sub-paths.
        std::unique_ptr<AttachmentPool> attachmentPool;
    };

    // Takes the setup's owned collaborators (also when it throws). Throws
    // util::AssertionErrorException for a null collaborator other than the
    // hostname resolver, util::AprException when the thread key cannot be made.
    explicit Correlation(Setup setup);
    virtual ~Correlation();

    // Configuration.
    void reloadConfiguration();
    // Registers a rule for the engine's agent type while the agent sets up
    // (logged at info outside a worker); false when the rule does not serve
    // the agent type. The caller keeps the rule alive as long as the engine.
    // Throws util::AssertionErrorException "aggregationRule!=NULL".
    [[nodiscard]] bool registerAggregationRule(AggregationRule* aggregationRule);
    const AggregationRuleContainer& getAggregationRules() const { return *aggregationRules_; }
    // The statistics the path agent owns (either may be null); set before tracing starts.
    void setStatistics(StatisticsCollector* pathStatistics, AutosensorStatistics* autosensorStatistics) {
        pathStatistics_ = pathStatistics;
        autosensorStatistics_ = autosensorStatistics;
    }
    StatisticsCollector* getPathStatistics() const { return pathStatistics_; }
    AutosensorStatistics* getAutosensorStatistics() const { return autosensorStatistics_; }
    // The resolver of the hosts in attachments; null turns hostname processing off. Set by the Setup, or once
    // by a worker when it starts its threads at its first path start.
    // Requires: the resolver outlives the engine.
    void setHostnameResolver(IHostnameResolving* resolver);
    // Applies the sampling exponent of the settings when it changed since the
    // last call (logged when log is set); any thread.
    void trafficManagement(bool log) KESTROVA_EXCLUDES(trafficLock_);
    // Told of path starts; set before the engine is handed out.
    // Requires: the notification outlives the engine.
    void setEventNotification(ICorrelationEventNotification* notification) { eventNotification_ = notification; }
    // The methods named in logs and counted by the health log; set before the engine is handed out.
    // Requires: the registry outlives the engine.
    void setMethodRegistry(instrumentation::core::IMethodRegistry* registry) { methodRegistry_ = registry; }

    // Path start and end.
    // The handle of the new path, 0 when it is not traced, or an ignored handle.
    // Never throws; the incoming link is consumed in every case.
    HTessline startPathInternal(SensorId sensor, Ticks startTime, HLink incomingLink, const ExternalPathData& data,
                                const OptionalPathData* optionalData);
    // false for 0 and for a handle that finds no running path.
    [[nodiscard]] bool endPath(HTessline handle, Ticks endTime, bool flag);
    // Ends the sub-paths the time-out handler declares timed out, unless in
    // use. Takes the send lock.
    void timedOutEnd(bool refreshClock);
    // Requires: path not null (util::AssertionErrorException "path!=NULL").
    void releaseSubPath(SubPath* path);
    // A started sub-path's sampling: a root path takes the applied global exponent, a linked one
    // its link's ignored flag or (outside classic-link mode) its exponent.
    // Requires: path not null (util::AssertionErrorException "path!=NULL").
    void processSamplingInfo(SubPath* path);
    // releaseSubPath for each, taking the sub-path pool's lock once.
    // Requires: no null among them (util::AssertionErrorException "path!=NULL").
    void releaseSubPaths(const std::vector<SubPath*>& paths);
    // 2 when the sub-path or node pool is more than half full, else 1.
    uint32_t getPoolPressure() const;
    // Logs the skipped-path report once more when paths were skipped since the
    // last one (its throttle may have held back most of them); at the stop.
    void reportSkippedPaths();
    // Takes the ended sub-paths waiting for the sender (swap into an empty vector).
    void takeFinishedPaths(std::vector<SubPath*>& paths);

    // Sending. Encodes what the SendState bits select (ended sub-paths, due
    // intermediate messages) one message per sub-path and run, copies each
    // into a block of the allocator and hands it to the visitor; releases
    // sub-paths whose last message went out once nobody uses them. Takes the
    // send lock, so runs of any callers (the sender thread, a synchronous
    // serialisation) and the time-out sweep never overlap. Throws
    // util::AssertionErrorException for DISCARD together with other bits.
    void sendPaths(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor, uint32_t state);
    // The processing pipeline and the release step of each processed sub-path.
    NodeProcessor& getNodeProcessor() { return *nodeProcessor_; }
    DeletionTask& getDeletionTask() { return *deletionTask_; }
    HostnameProcessor& getHostnameProcessor() { return *hostnameProcessor_; }
    // An aggregation the node takes part in is still collecting: the node is
    // aggregation-relevant, not excluded, and a rule reports an intermediate state.
    bool isAggregationInProgress(Node& node) const;
    // Method events: each opens, closes, suspends or resumes the current node.
    // false for the handle 0, a stale handle and a call that does not match
    // the current node (a limited warning, nothing changes); true for an
    // ignored path and for an enter the node limits swallow (and its exit).
    // Never throw.
    [[nodiscard]] bool methodEnter(HTessline handle, const MethodNodeParameter& parameter, bool suspended);
    [[nodiscard]] bool methodExit(HTessline handle, const MethodNodeParameter& parameter) {
        return methodExitInternal(handle, parameter, false);
    }
    [[nodiscard]] bool methodException(HTessline handle, const MethodNodeParameter& parameter) {
        return methodExitInternal(handle, parameter, true);
    }
    [[nodiscard]] bool methodExitInternal(HTessline handle, const MethodNodeParameter& parameter, bool byException);
    // false silently when the current node has another serial number.
    [[nodiscard]] bool methodSuspend(HTessline handle, const MethodNodeParameter& parameter);
    [[nodiscard]] bool methodResume(HTessline handle, const MethodNodeParameter& parameter);

    // Attachment access. Never throw.
    // The attachment of the kind for the target (ATTACHMENT_TARGET), found or
    // created; 0 when there is none, IGNORED_ATTACHMENT for an ignored path.
    HAttachment getAttachment(HTessline handle, SerialNo serialNo, ATTACHMENT_ID id, int32_t target);
    // The attachment waiting for the next node event of the serial number,
    // created when there is none; null when the sub-path takes no more.
    // Throws util::AssertionErrorException "path!=NULL" for a null path.
    // Requires: the caller holds an access to the sub-path.
    Attachment* getNextNodeEventAttachmentPtr(SubPath* path, SerialNo serialNo, ATTACHMENT_ID id);
    // A new attachment in the sub-path's attachment table (without a handle
    // when the table is full). Throws correlation::PoolShortageException.
    Attachment* createAttachment(SubPath& path, SerialNo serialNo, ATTACHMENT_ID id);
    // The attachment's address for setDirectAttachmentField; it holds a shared
    // access on its sub-path until releaseAttachmentPtr. Null when not found,
    // ignoredAttachmentPointer() for an ignored path.
    Attachment* getAttachmentPtr(HTessline handle, HAttachment attachment);
    // false for null, the DIRECT value and an address not handed out.
    [[nodiscard]] bool releaseAttachmentPtr(Attachment* attachment);
    // With the handle DIRECT_ATTACHMENT the attachment handle is an address
    // from getAttachmentPtr. true when the field was set (or the path is ignored).
    [[nodiscard]] bool setAttachmentField(HTessline handle, HAttachment attachment, ATTACHMENT_FIELD_ID field,
                                          const AttachmentValue& value);
    [[nodiscard]] bool setDirectAttachmentField(Attachment* attachment, ATTACHMENT_FIELD_ID field,
                                                const AttachmentValue& value);

    // String values: texts above the minimum cached length are cut to the
    // limit (0: the string truncation limit; at most 65536) and interned in
    // the string cache; out then names the entry by its cache id and, with
    // keepText, still carries the text.
    void cacheString(util::HashableString& out, const char* text, size_t length, uint16_t ccsid, uint32_t limit,
                     bool keepText);
    // false (out unchanged) for a null text or ccsid 0.
    [[nodiscard]] bool cacheCString(util::HashableString& out, const char* text, uint16_t ccsid, uint32_t limit,
                                    bool keepText);
    // The text for logs and encoders: "<null>" for a cache id without entry
    // text, "<empty>" for an empty inline text.
    std::string resolveStringValue(const util::HashableString& value, uint16_t& ccsid);
    // The value's (or its cache entry's) ccsid and text after the ccsid check;
    // false when the cache has no entry for its id.
    bool getCachedStringValue(const util::HashableString& value, uint16_t& ccsid, std::string& text);
    bool getStringText(const util::HashableString& value, std::string& text);
    // The value's own text and ccsid when it carries a text, else its cache
    // entry's; false when the cache has no entry for its id.
    bool getValueText(const util::HashableString& value, uint16_t& ccsid, std::string& text);
    // The ccsid check: 367, 819 and 1209 pass, 37 and 1047 become 1209, any
    // other is reported once per process.
    static void getCachedString(util::Log* log, uint16_t& ccsid, const std::string& text);
    // Log texts of values: "STRING('text',UTF8,NOHASH)", "INTEGER(5)", ...;
    // outside text is escaped and cut.
    std::string attachmentValueText(const AttachmentValue& value);

    // Handles.
    SubPath* accessSubPath(HTessline handle, SubPathAccess& access, const char* operation, bool report);
    bool isValidPath(HTessline handle);
    bool isPathMarked(HTessline handle);

    // Links: the engine's link calls (LinkOperations says what each does).
    LinkOperations& getLinks() { return *links_; }
    HLink registerLink(const char* caller, int mode, std::unique_ptr<Link> link);
    void updateLinkTls(HLink handle);
    HLink createLink(HTessline path, int32_t linkId = -1);
    HLink duplicateLink(HLink link);
    [[nodiscard]] bool addLink(HTessline path, bool async, SensorId linkSensor, Ticks time, HLink link);
    [[nodiscard]] bool createAddSerializeLink(HTessline path, bool async, SensorId linkSensor, Ticks time,
                                              int32_t linkId, LinkSerializeRequest* out);
    [[nodiscard]] bool linkToString(HLink link, util::HashableString& out);
    uint8_t* linkToBlob(HLink link, int32_t& length);
    HLink deserializeLinkFromString(const LinkStringInput& input, int mode);
    HLink deserializeLinkFromBlob(const LinkBlobInput& input, int mode);
    int32_t getServerId(HTessline path, HLink link);
    uint32_t purgeUnownedLinks(uint32_t ageLimitMillis, bool refreshClock = true);

    // Pools.
    // A reset node, counted. Throws correlation::PoolShortageException.
    Node* takeNode();
    void releaseNode(Node* node);
    bool isNodePoolExhausted() const;
    AttachmentPool& getAttachmentPool() { return *attachmentPool_; }
    // Gives an attachment back to the attachment pool (and forgets its direct address).
    void releaseAttachment(Attachment* attachment);
    // The attachment addresses handed out directly.
    DirectAttachments& getDirectAttachments() { return *directAttachments_; }
    uint32_t getSubPathCount() const { return subPathPool_.getCount(); }
    uint32_t getNodeCount() const { return nodePool_.getCount(); }
    // Released nodes kept for reuse.
    size_t getKeptNodeCount() { return nodePool_.getKeptCount(); }

    // Global attachments.
    void addGlobalAttachment(ATTACHMENT_ID id);
    void releasePendingAttachments();
    uint32_t getGlobalAttachmentCount() const { return globalAttachmentCount_; }

    // Logs.
    void logPoolStatistics();
    // The form the sender calls under its lock, with the number of sub-paths it keeps.
    void logPoolStatistics(uint32_t keptPaths);
    void logPathStates();
    std::string describeMethod(MethodId id) const;
    // "serialNo(%d), ATTACHMENT(%i,%s) HAttachment(0x%016lx) %s" with GLOBAL or MULTI.
    static std::string describeAttachment(const Attachment& attachment);
    static const char* methodCategoryName(uint32_t category);
    // A link's log text, with what a peer sent escaped and cut.
    static std::string describeLink(const Link& link);
    // The log form of a string value: "(EMPTY)", "('text',UTF8,NOHASH)",
    // "(H=0x...,'text',UTF8)" or, for a cached value, "(H=0x... CACHED:'text',UTF8)"
    // with the text from the string cache ("<null>" when it holds none).
    std::string appendStringValue(const util::HashableString& value) const;
    // Whether the string cache still holds the entry (which refreshes its use).
    bool isStringCached(uint64_t hash);
    // Raw statement hashes to their normalised forms, for the statement attachments.
    SqlNormalizationCache& getSqlNormalizationCache() { return *sqlNormalizationCache_; }
    // The sampling key of a URL at the sampling controller's normalisation
    // level: its own key (stored hash, else the hash of text and ccsid) at
    // level 0 or without text, else the key of its URL class or its text.
    uint64_t getUrlSamplingKey(const util::HashableString& url, const util::HashableString& method) const;
    const UrlSamplingKeys& getUrlSamplingKeys() const { return *urlSamplingKeys_; }
    // A limited warning may be logged now (the warning limiter agrees and the
    // log admits warnings).
    bool mayWarn();
    bool isDebug(CorrelationDebugLogFlags::Flag flag) const;
    // The debug lines of attachment creation and access are due.
    bool isAttachmentDebugLogged() const;
    util::Log* getLog() const { return &log_; }

    // Settings and collaborators.
    const CorrelationRuntimeConfig::Settings& getSettings() const { return runtimeConfig_.getCurrent(); }
    const CorrelationStartupConfig& getStartupConfig() const { return startupConfig_; }
    const CorrelationDebugLogFlags& getDebugFlags() const { return debugFlags_; }
    bool isHostnameProcessingOn() const { return getHostnameResolver() != nullptr; }
    // Null when the agent runs without one.
    IHostnameResolving* getHostnameResolver() const { return hostnameResolver_.load(std::memory_order_acquire); }
    bool isNodeAggregationOn() const { return startupConfig_.nodeAggregation; }
    bool isClassicLinkMode() const { return externDefaults_.ordwinMode; }
    int32_t getDefaultAgentId() const { return defaultAgentId_; }
    ITimeProvider& getTimeProvider() { return *timeProvider_; }
    TimeoutHandler& getTimeoutHandler() { return *timeoutHandler_; }
    PathAnalyzer& getPathAnalyzer() { return *pathAnalyzer_; }
    WarningLimiter& getWarningLimiter() { return *warningLimiter_; }
    CorrelationState& getState() { return *state_; }
    util::OccurrenceThrottle& getTimeoutReportLimiter() KESTROVA_REQUIRES(reportThrottles_.timeoutLock) {
        return reportThrottles_.timeout;
    }
    util::StdMutex& getTimeoutReportLock() KESTROVA_RETURN_CAPABILITY(reportThrottles_.timeoutLock) {
        return reportThrottles_.timeoutLock;
    }
    const std::string& getNodeProcessingTaskNames() const;
    uint32_t getAppliedExponent() const KESTROVA_EXCLUDES(trafficLock_);
    ExponentSampler& getGlobalSampler() { return *globalSampler_; }
    SamplingController& getSamplingController() { return *samplingController_; }
    // The path statistics of the shared state. Throws
    // util::AssertionErrorException when the state has none.
    PathStatistics& statistics();

private:
    // The steps of startPathInternal, inline (defined and used in
    // CorrelationPathStart.cpp alone): as calls they made the path start measurably
    // slower (startSubPath, the largest, is inlined by force). Those that
    // answer true (or false for the choices) end the start with the result
    // they set.
    struct PathStart;
    // The agent is active and has cluster time (or started without a server).
    inline bool mayStartPaths(bool& withoutServer);
    // The incoming handle says the path is not traced.
    inline bool isIgnoredByHandle(const PathStart& start, HTessline& result);
    // The incoming link: parsed from the optional texts, simulated, or taken
    // from the thread or the link table; false when the start ends here.
    inline bool resolveIncomingLink(PathStart& start, HTessline& result);
    // The thread started too many paths in a row from the same link.
    inline bool isRepeatedLink(PathStart& start);
    // The incoming link says the path is not traced (ignored, or a foreign
    // link the global sampler passes over).
    inline bool isIgnoredByLink(const PathStart& start, HTessline& result);
    // The server of the path: the link's, the caller's, else any; false without one.
    inline bool chooseServerId(PathStart& start);
    [[nodiscard]] bool startPathChecks(PathStatistics& statistics, uint32_t starts);
    void logSkippedPaths(uint32_t skipped, uint32_t starts, const char* reason, const std::string& note)
        KESTROVA_REQUIRES(reportThrottles_.skippedLock);
    // Takes and starts the sub-path (which takes over the link); null when none can start.
    __attribute__((always_inline)) inline SubPath* startSubPath(PathStart& start, PathStatistics& record);
    // Makes the started sub-path reachable by its handle; INVALID_PATH when the table is full.
    inline HTessline registerStartedPath(const PathStart& start, SubPath& path, PathStatistics& record);
    void logStartedPath(const PathStart& start, SubPath& path);
    // Counts a path start (considered, and whether ignored) into the path statistics.
    void countPathStart(bool root, bool ignored);
    void logSettingsTable();
    void logIgnoredStart(const char* reason, HTessline handle, bool sensorSampled);
    // The common first test of the method events: false to stop with result.
    bool pathPrelude(HTessline handle, bool& result) const;
    // The sub-path of a method event under exclusive access, or null with
    // the event's result (handle 0, stale handle, ignored path).
    SubPath* methodEventPath(HTessline handle, SubPathAccess& access, const char* operation, const char* suffix,
                             bool& result);
    // Counts and reports a call with a handle that finds no path.
    void reportInvalidAccess(const char* operation, HTessline handle, const char* suffix);
    // The event time of a method event: strictly increasing per sub-path;
    // returns the node time in nanoseconds since the sub-path's start.
    NanoSeconds eventTime(SubPath& path, Ticks time);
    // The parameter's CPU time, or the thread's when it is -1 and CPU times are captured.
    NanoSeconds cpuTime(NanoSeconds given) const;
    bool suspendOrResume(HTessline handle, const MethodNodeParameter& parameter, bool resume);
    // The shared part of setAttachmentField and setDirectAttachmentField.
    // Requires: attachment locked by the caller (unlocked by the caller too).
    // path: null for a direct pointer.
    bool setLockedAttachmentField(const SubPath* path, Attachment& attachment, ATTACHMENT_FIELD_ID field,
                                  const AttachmentValue& value);

    // Constant after construction: any thread reads them without a lock.
    // worker_ stays first: its initialiser checks the Setup's collaborators.
    const bool worker_;
    const agent::AgentType agentType_;
    const int32_t defaultAgentId_;
    const int32_t secondId_;
    const CorrelationRuntimeConfig::ExternDefaults externDefaults_;
    // Owned settings. The runtime settings are read again by
    // reloadConfiguration and handed to readers whole; the others are fixed.
    CorrelationRuntimeConfig runtimeConfig_;
    const CorrelationDebugLogFlags debugFlags_;
    const CorrelationStartupConfig startupConfig_;

    // Collaborators from the Setup, not owned and never null: each must
    // outlive the engine.
    CorrelationState* state_;
    apr_pool_t* pool_;
    util::IStringCache& stringCache_;
    util::Log& log_;
    agent::communication::IServerIdProvider& serverIds_;
    agent::communication::IClusterIdProvider& clusterIds_;
    util::IAgentStateProvider& agentState_;

    // Set once by the owning agent, not owned, each must outlive the engine;
    // null while unset. All but the hostname resolver are set before the
    // engine is handed out (see their setters); the resolver may come while
    // other threads trace and send, hence its atomic.
    std::atomic<IHostnameResolving*> hostnameResolver_;
    ICorrelationEventNotification* eventNotification_;
    instrumentation::core::IMethodRegistry* methodRegistry_;
    StatisticsCollector* pathStatistics_;
    AutosensorStatistics* autosensorStatistics_;

    // Owned parts taken over from the Setup.
    std::unique_ptr<ITagIdProvider> tagIds_;
    std::unique_ptr<ITimeProvider> timeProvider_;
    std::unique_ptr<AttachmentPool> attachmentPool_;
    // Owned; filled while the agent sets up, only read once tracing starts.
    std::unique_ptr<AggregationRuleContainer> aggregationRules_;

    // Owned pools and tables of the tracing calls: each has its own lock, so
    // any thread uses them. From here on, members are made in the order they
    // stand and destroyed in reverse: keep the order.
    RecyclingPool<SubPath> subPathPool_;
    RecyclingPool<Node> nodePool_;
    const uint32_t nodeHighWaterMark_;
    PathAccessor paths_;
    std::unique_ptr<LinkOperations> links_;

    // The global attachments: added while the engine is made, released by
    // releasePendingAttachments (a worker's shutdown) and the destructor, on
    // the agent's thread; no lock.
    struct GlobalAttachment {
        ATTACHMENT_ID id;
        Attachment* attachment;
    };
    GlobalAttachment globalAttachments_[MAXIMUM_GLOBAL_ATTACHMENTS];
    uint32_t globalAttachmentCount_;
    uint32_t globalAttachmentTotal_;

    // Owned parts made with the engine and gone with it; each header says
    // which threads may call it.
    std::unique_ptr<RandomPathInfo> randomPathInfo_;
    std::unique_ptr<DirectAttachments> directAttachments_;
    std::unique_ptr<ExponentSampler> globalSampler_;
    std::unique_ptr<SamplingController> samplingController_;
    std::unique_ptr<const UrlSamplingKeys> urlSamplingKeys_;
    std::unique_ptr<TimeoutHandler> timeoutHandler_;
    std::unique_ptr<PathAnalyzer> pathAnalyzer_;
    std::unique_ptr<HostnameProcessor> hostnameProcessor_;
    std::unique_ptr<SqlNormalizationTask> sqlNormalizationTask_;
    std::unique_ptr<AggregationTask> aggregationTask_;
    std::unique_ptr<LowContributorTask> lowContributorTask_;
    std::unique_ptr<LinkAggregationTask> linkAggregationTask_;
    std::unique_ptr<AttachmentProcessingTask> attachmentProcessingTask_;
    std::unique_ptr<NodeProcessor> nodeProcessor_;
    std::unique_ptr<DeletionTask> deletionTask_;

    // Guarded by trafficLock_: the sampling exponent trafficManagement last
    // applied. The lock serialises trafficManagement (the constructor, then
    // the thread that sends) against getAppliedExponent; lock order: the send
    // lock, then this. Their initialisers read no other member.
    mutable util::StdMutex trafficLock_;
    int32_t lastExponent_ KESTROVA_GUARDED_BY(trafficLock_);

    // Log throttles: ReportThrottles pairs each throttle with its lock; the
    // warning limiter and the flag below are lock-free.
    ReportThrottles reportThrottles_;
    std::unique_ptr<WarningLimiter> warningLimiter_;
    // Set once the missing server id was logged: the line says why nothing is
    // traced, once per engine.
    std::atomic<bool> noServerIdLogged_{false};
    // Owned; the last the initialiser list makes, as it uses the engine. Its
    // lock is the send lock.
    std::unique_ptr<PathSender> sender_;
    // Owned; made in the constructor's body; any thread (a read-write spin lock).
    std::unique_ptr<SqlNormalizationCache> sqlNormalizationCache_;
};

}  // namespace correlation
