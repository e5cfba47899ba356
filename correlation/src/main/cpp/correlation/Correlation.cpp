/*
 * Ties the tracing engine together: the constructor checks the collaborators and builds the pools,
 * the path lists, the link operations and the node processing tasks, and many later calls are
 * passed straight on to one of these. A handle is turned into a sub-path by accessSubPath; endPath
 * moves the sub-path to the finished list and marks it ready to send; takeFinishedPaths hands the
 * finished ones out, and releaseSubPath returns them to the pool. The destructor works in a fixed
 * order, because sub-paths need the engine while they are released.
 */
#include "correlation/Correlation.h"

#include <cinttypes>
#include <cstring>
#include <exception>

#include "agent/communication/IClusterIdProvider.h"
#include "correlation/AttachmentPool.h"
#include "correlation/CorrelationState.h"
#include "correlation/IHostnameResolving.h"
#include "correlation/ITagIdProvider.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Link.h"
#include "correlation/LinkOperations.h"
#include "correlation/Node.h"
#include "correlation/PathData.h"
#include "correlation/StatisticsCollector.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/aggregation/AggregationRule.h"
#include "correlation/aggregation/AggregationRuleContainer.h"
#include "correlation/aggregation/AggregationTask.h"
#include "correlation/aggregation/LowContributorTask.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/AttachmentProcessingTask.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/DeletionTask.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/DirectAttachments.h"
#include "correlation/detail/HostnameProcessor.h"
#include "correlation/detail/LinkAggregationTask.h"
#include "correlation/detail/NodeProcessor.h"
#include "correlation/detail/PathAnalyzer.h"
#include "correlation/detail/PathSender.h"
#include "correlation/detail/PathStatistics.h"
#include "correlation/detail/RandomPathInfo.h"
#include "correlation/detail/SqlNormalizationCache.h"
#include "correlation/detail/SqlNormalizationTask.h"
#include "correlation/detail/StringHash.h"
#include "correlation/detail/TimeoutHandler.h"
#include "correlation/detail/WarningLimiter.h"
#include "correlation/sampling/ExponentSampler.h"
#include "correlation/sampling/SamplingController.h"
#include "correlation/sampling/UrlSamplingKeys.h"
#include "instrumentation/core/IMethodRegistry.h"
#include "util/BaseException.h"
#include "util/FlagRegistry.h"
#include "util/FormatDuration.h"
#include "util/FormatString.h"
#include "util/HashBytes.h"
#include "util/HashableString.h"
#include "util/IStringCache.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/TextFormat.h"

namespace correlation {

namespace {

const char* lowerTrueFalse(bool value) { return value ? "true" : "false"; }

// Checked before anything is built on them; names as the assertions report them.
const Correlation::Setup& checkCollaborators(const Correlation::Setup& setup) {
    KESTROVA_ASSERT_TEXT(setup.state != NULL, "correlationState!=NULL");
    KESTROVA_ASSERT_TEXT(setup.pool != NULL, "memoryPool!=NULL");
    KESTROVA_ASSERT_TEXT(setup.timeProvider != nullptr, "timeProvider!=NULL");
    KESTROVA_ASSERT_TEXT(setup.attachmentPool != nullptr, "attachmentPool!=NULL");
    KESTROVA_ASSERT_TEXT(setup.tagIds != nullptr, "tagIds!=NULL");
    // These six share one text, so a failed assertion does not tell which of them was null.
    KESTROVA_ASSERT_TEXT(setup.runtimeConfig != NULL && setup.stringCache != NULL && setup.log != NULL &&
                             setup.serverIds != NULL && setup.clusterIds != NULL && setup.agentState != NULL,
                         "collaborators!=NULL");
    return setup;
}

// The categories are numbered in groups with gaps between them (general ones
// from 0, web server hooks from 10, PHP and .NET from 20).
struct MethodCategoryName {
    uint32_t category;
    const char* name;
};
// Searched by number and not indexed, because of the gaps: 5 is followed by 10. A new category
// needs a row here, or its name comes out as "Unknown".
constexpr MethodCategoryName METHOD_CATEGORY_NAMES[] = {
    {0, "None"},
    {1, "Database"},
    {2, "AsyncCall"},
    {3, "FileSystemAccess"},
    {4, "NetworkCommunication"},
    {5, "AspNetLifecycleEvents"},
    {10, "WebRequest"},
    {11, "ApacheModuleHook"},
    {12, "NginxModuleHandler"},
    {13, "IISModuleTracing"},
    {20, "PhpCompilation"},
    {21, "PhpExecution"},
    {22, "DotNetAspNet"},
    {23, "DotNetAspNetCore"},
    {24, "DotNetOwin"},
    {25, "DotNetAsyncAwait"},
    {26, "DotNetServiceFabricRemoting"},
    {27, "DotNetHttpSelfHost"},
};

}  // namespace

// Takes the setup by value so that the tag ids, the time provider and the attachment pool can be
// moved into the engine. The node high-water mark is 80 percent of the node limit, so a limit of
// 100000 gives 80000; it is computed in 64 bits because a limit of 60000000 times 80 would no
// longer fit in 32.
Correlation::Correlation(Setup setup)
    : worker_(checkCollaborators(setup).worker),
      agentType_(setup.agentType),
      defaultAgentId_(setup.defaultAgentId),
      secondId_(setup.secondId),
      externDefaults_(setup.externDefaults),
      runtimeConfig_(*setup.runtimeConfig, setup.externDefaults),
      debugFlags_(*setup.runtimeConfig),
      startupConfig_(setup.startupConfig),
      state_(setup.state),
      pool_(setup.pool),
      stringCache_(*setup.stringCache),
      log_(*setup.log),
      serverIds_(*setup.serverIds),
      clusterIds_(*setup.clusterIds),
      agentState_(*setup.agentState),
      hostnameResolver_(nullptr),
      eventNotification_(nullptr),
      methodRegistry_(nullptr),
      pathStatistics_(nullptr),
      autosensorStatistics_(nullptr),
      tagIds_(std::move(setup.tagIds)),
      timeProvider_(std::move(setup.timeProvider)),
      attachmentPool_(std::move(setup.attachmentPool)),
      aggregationRules_(new AggregationRuleContainer()),
      subPathPool_(startupConfig_.absolutePathLimit, &state_->getPoolSizes()->subPaths, 256, MAXIMUM_KEPT_SUB_PATHS),
      nodePool_(startupConfig_.absoluteNodeLimit, &state_->getPoolSizes()->nodes, 1024, MAXIMUM_KEPT_NODES),
      nodeHighWaterMark_(static_cast<uint32_t>(static_cast<uint64_t>(startupConfig_.absoluteNodeLimit) * 80 / 100)),
      links_(new LinkOperations(*this, pool_, log_, clusterIds_, secondId_)),
      globalAttachmentCount_(0),
      globalAttachmentTotal_(0),
      randomPathInfo_(new RandomPathInfo()),
      directAttachments_(new DirectAttachments()),
      globalSampler_(new ExponentSampler()),
      samplingController_(new SamplingController()),
      urlSamplingKeys_(new UrlSamplingKeys()),
      timeoutHandler_(new TimeoutHandler()),
      pathAnalyzer_(new PathAnalyzer()),
      hostnameProcessor_(new HostnameProcessor()),
      sqlNormalizationTask_(new SqlNormalizationTask()),
      aggregationTask_(new AggregationTask()),
      lowContributorTask_(new LowContributorTask()),
      linkAggregationTask_(new LinkAggregationTask()),
      attachmentProcessingTask_(new AttachmentProcessingTask()),
      nodeProcessor_(new NodeProcessor()),
      deletionTask_(new DeletionTask()),
      lastExponent_(0),
      warningLimiter_(new WarningLimiter()),
      sender_(new PathSender(*this, paths_)) {
    refreshCoarseClock();
    // The pool arrives with a capacity of its own; the startup limit replaces it before the
    // constructor allocates the global attachment at its end.
    attachmentPool_->setCapacity(startupConfig_.absoluteAttachmentLimit);
    setHostnameResolver(setup.hostnameResolver);
    // A null pointer leaves a task out: SQL normalisation depends on its own setting, and the
    // three aggregation tasks go in or stay out together. The attachment processing task is passed
    // in either case. The tasks are set before init and before the settings table, which prints
    // their description.
    const bool aggregating = startupConfig_.nodeAggregation;
    nodeProcessor_->setTasks(getSettings().enableSqlNormalization ? sqlNormalizationTask_.get() : nullptr,
                             aggregating ? aggregationTask_.get() : nullptr,
                             aggregating ? lowContributorTask_.get() : nullptr,
                             aggregating ? linkAggregationTask_.get() : nullptr, attachmentProcessingTask_.get());
    nodeProcessor_->init(*this);
    if (setup.logSettings && log_.isEnabled(util::Log::LOG_INFO)) logSettingsTable();
    sqlNormalizationCache_.reset(new SqlNormalizationCache());
    trafficManagement(setup.logSettings);
    addGlobalAttachment(28);
}

// Sub-paths go back first, while the pools, the links and the attachment pool still exist; the
// global attachments follow, and the links come last.
Correlation::~Correlation() {
    sender_->releaseKeptPaths();
    paths_.finishAll();
    std::vector<SubPath*> finished;
    paths_.swapFinished(finished);
    for (SubPath* path : finished) {
        // An exception leaving a destructor would end the process, so a sub-path that fails to
        // release is skipped and the loop goes on with the next one.
        try {
            releaseSubPath(path);
        } catch (...) {
        }
    }
    releasePendingAttachments();
    // The links left in the table and the calling thread's link go with it.
    links_.reset();
}

// Needs the attachment pool's capacity set and the node processor initialised, since rows below
// read both. It mixes values fixed at start with settings that a reload may change, so the table
// shows the latter as they stood when it was written.
void Correlation::logSettingsTable() {
    const CorrelationRuntimeConfig::Settings& settings = getSettings();
    const int info = util::Log::LOG_INFO;
    log_.logAligned(info, 30, "Path limit (absolute)", "%u", startupConfig_.absolutePathLimit);
    log_.logAligned(info, 30, "Path dropping", "%s", lowerTrueFalse(settings.enableSubPathDropping));
    log_.logAligned(info, 30, "Long paths (max/timeout)", "%u / %s",
                    static_cast<uint32_t>(settings.maxLongRunningPaths),
                    util::formatDuration(static_cast<int64_t>(settings.longRunningPathTimeoutMs)).c_str());
    log_.logAligned(info, 30, "Exceeded long paths timeout", "%s",
                    util::formatDuration(static_cast<int64_t>(settings.pathTimeoutMs)).c_str());
    log_.logAligned(info, 30, "Attachment limit (absolute)", "%u", attachmentPool_->getCapacity());
    log_.logAligned(info, 30, "Node limit (current/absolute)", "%u / %u",
                    static_cast<uint32_t>(settings.maxNodesPerPath), nodePool_.getCapacity());
    log_.logAligned(info, 30, "Node stacklimit (per path)", "%u", startupConfig_.nodeCallStackLimit);
    log_.logAligned(info, 30, "Node aggregation", "%s", lowerTrueFalse(startupConfig_.nodeAggregation));
    // The limit has no effect while aggregation is off, so its row appears only with aggregation
    // on.
    if (startupConfig_.nodeAggregation) {
        log_.logAligned(info, 30, "Max aggregations per sequence", "%u",
                        static_cast<uint32_t>(settings.maximumAggregationsPerNodeSequence));
    }
    log_.logAligned(info, 30, "Capture CPU times", "%s", lowerTrueFalse(startupConfig_.captureCpuTimes));
    log_.logAligned(info, 30, "Hostname resolution", "%s", lowerTrueFalse(isHostnameProcessingOn()));
    log_.logAligned(info, 30, "SQL Normalization (size)", "%s / %u", lowerTrueFalse(settings.enableSqlNormalization),
                    static_cast<uint32_t>(settings.sqlNormalizationCacheSize));
    if (!startupConfig_.defaultApplicationId.empty()) {
        log_.logAligned(info, 30, "Default application id", "%s", startupConfig_.defaultApplicationId.c_str());
    }
    if (!startupConfig_.virtualHostname.empty()) {
        log_.logAligned(info, 30, "Virtual hostname", "%s", startupConfig_.virtualHostname.c_str());
    }
    log_.logAligned(info, 30, "Ignoring ports ", "%s", lowerTrueFalse(startupConfig_.ignoreDynamicPort));
    log_.logAligned(info, 30, "Node processing tasks", "%s", nodeProcessor_->description().c_str());
}

// Rereads the settings only. A changed sampling exponent reaches the samplers with the next call
// of trafficManagement.
void Correlation::reloadConfiguration() { runtimeConfig_.read(); }

// The container decides by agent type whether the rule is taken. A refusal shows only in the false
// result; the log line is written for an accepted rule, and not in a worker.
bool Correlation::registerAggregationRule(AggregationRule* aggregationRule) {
    KESTROVA_ASSERT_TEXT(aggregationRule != NULL, "aggregationRule!=NULL");
    const bool registered = aggregationRules_->registerRule(agentType_, aggregationRule);
    if (registered && !worker_ && log_.isEnabled(util::Log::LOG_INFO)) {
        log_.logf(util::Log::LOG_INFO, "Registered AggregationRule %s %s", aggregationRule->getName(),
                  aggregationRule->getDescription().c_str());
    }
    return registered;
}

// True only for a node that is marked relevant to aggregation, is not excluded, and has
// intermediate state held by the rules. Without registered rules the node's marks are not even
// read.
bool Correlation::isAggregationInProgress(Node& node) const {
    if (!aggregationRules_->hasRules()) return false;
    return (node.getStateMarks() & Node::STATE_AGGREGATION_RELEVANT) != 0 &&
           (node.getCallMarks() & Node::CALL_EXCLUDED) == 0 && aggregationRules_->hasIntermediateState(&node);
}

// Adds to either the root or the sub-path figures, never to both, and counts nothing while no
// statistics are attached.
void Correlation::countPathStart(bool root, bool ignored) {
    if (pathStatistics_ == nullptr) return;
    if (root) {
        pathStatistics_->countRootPath(true, ignored);
    } else {
        pathStatistics_->countSubPath(true, ignored);
    }
}

// Null is allowed and switches the hostname processor off. The constructor comes through here too,
// so the pointer and the processor's state are set together from the start.
void Correlation::setHostnameResolver(IHostnameResolving* resolver) {
    // Release: a thread that finds the resolver finds it started.
    hostnameResolver_.store(resolver, std::memory_order_release);
    hostnameProcessor_->setEnabled(resolver != nullptr);
}

// Brings the samplers in line with the configured exponent: 0 disables global sampling, -1
// restarts the adaptive controller, anything lower is refused with a warning, and a positive value
// goes to the global sampler, where 3 stands for a multiplier of 1 << 3 = 8. The lock makes
// comparing and storing one step, so two threads do not both apply the same change. log switches
// the information lines and the warning about a reduced exponent; the warning about an invalid one
// is written regardless.
void Correlation::trafficManagement(bool log) {
    util::LockGuard guard(trafficLock_);
    const int32_t exponent = getSettings().subPathSamplingExponent;
    // The stored value starts at 0, so a configured 0 returns here on the first call and logs
    // nothing; "disabled" is logged only on a change back to 0.
    if (exponent == lastExponent_) return;
    const int info = util::Log::LOG_INFO;
    if (exponent == 0) {
        if (log && log_.isEnabled(info)) log_.logAligned(info, 30, "Rootpath Traffic Management", "%s", "disabled");
        globalSampler_->setExponent(0);
    } else if (exponent == -1) {
        samplingController_->restart(&log_);
        if (log && log_.isEnabled(info)) log_.logAligned(info, 30, "Adaptive Traffic Management", "%s", "enabled");
    } else if (exponent < -1) {
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "Invalid Traffic Management Exponent %d was set", exponent);
    } else {
        // The sampler returns the exponent it really took, which may be lower than the one asked
        // for; comparing the two reveals the reduction.
        const uint32_t applied = globalSampler_->setExponent(static_cast<uint32_t>(exponent));
        if (log) {
            if (applied != static_cast<uint32_t>(exponent)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "Global Traffic Management Exponent reduced from %d to %d",
                              exponent, static_cast<int>(ExponentSampler::MAXIMUM_EXPONENT));
            }
            if (applied != 0 && log_.isEnabled(info)) {
                log_.logAligned(info, 30, "Global Traffic Management Exp./Mult.", "%u/%u", applied, 1u << applied);
            }
        }
    }
    // The requested exponent is stored even when it was refused or reduced. Otherwise each later
    // call with the same setting would count as a change and warn again.
    lastExponent_ = exponent;
}

// Returns what trafficManagement stored, which is the configured exponent before any reduction.
// The result is unsigned, so the -1 of adaptive mode comes back as 4294967295.
uint32_t Correlation::getAppliedExponent() const {
    util::LockGuard guard(trafficLock_);
    return lastExponent_;
}

// For callers that cannot do without the record; logPoolStatistics asks the state itself, because
// it puts up with a null.
PathStatistics& Correlation::statistics() {
    PathStatistics* stateData = state_->getStatistics();
    KESTROVA_ASSERT_TEXT(stateData != nullptr, "stateData!=NULL");
    return *stateData;
}

// Consults the limiter on each call, even with warnings switched off in the log, so ask only when
// a warning is really about to be written.
bool Correlation::mayWarn() {
    return warningLimiter_->check(isDebug(CorrelationDebugLogFlags::WARNINGS_CORRELATION), &log_) &&
           log_.isEnabled(util::Log::LOG_WARNING);
}

bool Correlation::isDebug(CorrelationDebugLogFlags::Flag flag) const { return debugFlags_.isSet(flag); }

bool Correlation::isAttachmentDebugLogged() const {
    return (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) ||
            isDebug(CorrelationDebugLogFlags::ATTACHMENT_CREATION)) &&
           log_.isEnabled(util::Log::LOG_DEBUG);
}

// Links can be built from received strings, so their text is escaped and limited in length before
// it reaches the log.
std::string Correlation::describeLink(const Link& link) {
    return util::escapedForLog(link.describe(), LOGGED_LINK_LENGTH);
}

// Gives 2 when either pool is more than half used, else 1. Adding 1 to the capacity avoids a
// division by zero and shifts the border slightly: with a capacity of 1000, 510 in use gives 51000
// / 1001 = 50 and stays at 1, while 511 gives 51 and returns 2. The 64-bit arithmetic keeps the
// multiplication by 100 from overflowing.
uint32_t Correlation::getPoolPressure() const {
    const uint64_t subPaths =
        static_cast<uint64_t>(subPathPool_.getCount()) * 100 / (uint64_t(subPathPool_.getCapacity()) + 1);
    if (subPaths > 50) return 2;
    const uint64_t nodes = static_cast<uint64_t>(nodePool_.getCount()) * 100 / (uint64_t(nodePool_.getCapacity()) + 1);
    return nodes > 50 ? 2 : 1;
}

// Tells whether the path counts as ended by this call. Handle 0, an unknown handle, a path never
// started and one already ended or timed out give false. The work runs in a set order: move to the
// finished list, fix the duration, end the path, inform the time-out handler, mark it ready to
// send.
bool Correlation::endPath(HTessline handle, Ticks endTime, bool flag) {
    if (handle == 0) return false;
    // Ignored paths and switched-off path creation have nothing to end, yet report success, so
    // callers need no special case for them.
    if (isIgnoredPathHandle(handle) || startupConfig_.disablePathCreation) return true;
    SubPathAccess access(false);
    SubPath* path = paths_.removeToFinished(handle, &access, "endPath");
    if (path == nullptr) {
        reportInvalidAccess("endPath", handle, nullptr);
        return false;
    }
    if (!path->isStarted()) {
        if (mayWarn()) log_.logf(util::Log::LOG_WARNING, "endPath: %s, was not started", path->toString().c_str());
        return false;
    }
    if (path->isEnded() || path->isTimedOut()) {
        if (mayWarn())
            log_.logf(util::Log::LOG_WARNING, "endPath: %s, has already ended/timedout", path->toString().c_str());
        return false;
    }
    // An end time of -1 means that the caller gave none, and the current tick count is used. The
    // same value serves as last event and as the end of the duration, so the two agree.
    const Ticks endTicks = endTime != -1 ? endTime : timeProvider_->now();
    path->advanceLastEventTicks(endTicks);
    const NanoSeconds duration = timeProvider_->ticksToNanos(endTicks - path->getStartTicks());
    try {
        // The caller's flag counts only in classic link mode; otherwise the path is ended with
        // false.
        path->end(*this, duration, isClassicLinkMode() ? flag : false);
    } catch (const util::BaseException&) {
        // The time-out sweep ended it at the same moment.
        if (mayWarn())
            log_.logf(util::Log::LOG_WARNING, "endPath: %s, has already ended/timedout", path->toString().c_str());
        return false;
    }
    if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "endPath: %s, durationUs(%" PRId64 ") %s", path->toString().c_str(),
                      nanosToMicros(duration), externalTimesText(endTime, -1).c_str());
    }
    timeoutHandler_->pathEnded(*this, *path);
    // Set as the last step: the path is in the finished list already, and an earlier mark would
    // declare it ready while this method and the time-out handler still work on it.
    path->setReadyToSend(true);
    return true;
}

// The path is reset before the pool gets it. Once given back it may be taken by another thread, so
// the caller must not touch the pointer afterwards.
void Correlation::releaseSubPath(SubPath* path) {
    KESTROVA_ASSERT_TEXT(path != NULL, "path!=NULL");
    path->releaseForReuse(*this);
    subPathPool_.give(path);
}

// All pointers are checked before the first release, so a null trips the assertion while each path
// is still untouched. The pool then calls the reset for the paths handed to it.
void Correlation::releaseSubPaths(const std::vector<SubPath*>& paths) {
    for (SubPath* path : paths) KESTROVA_ASSERT_TEXT(path != NULL, "path!=NULL");
    subPathPool_.giveAll(paths, [this](SubPath* path) { path->releaseForReuse(*this); });
}

// The finished list is exchanged with the caller's vector, so whatever paths holds on entry ends
// up in the list. Pass it empty.
void Correlation::takeFinishedPaths(std::vector<SubPath*>& paths) { paths_.swapFinished(paths); }

// Turns a handle into a sub-path that may be worked on, or null. The path is found, the access is
// counted on it, and only then are its handle and state examined, so the checks run on a path that
// already knows of this user. An unknown handle or a reused path gives null without a report;
// concurrent exclusive use is reported whatever report says.
SubPath* Correlation::accessSubPath(HTessline handle, SubPathAccess& access, const char* operation, bool report) {
    SubPath* path = paths_.lookup(handle);
    if (path == nullptr) return nullptr;
    // Recorded before the first check, so the access object knows the path on each return below,
    // including those that give null.
    access.hold(path);
    if (access.isShared()) {
        path->addAccess(SubPath::SHARED_ACCESS);
    } else {
        // The low half of the word minus the high half must be exactly 1. A word of 0x00020003
        // gives 3 - 2 = 1 and passes; 0x00000002 gives 2, which is reported as concurrent access
        // and refused.
        const uint32_t word = path->addAccess(SubPath::EXCLUSIVE_ACCESS);
        if ((word & 0xFFFF) - (word >> 16) != 1) {
            path->reportConcurrentAccess(*this, operation);
            return nullptr;
        }
    }
    // The sub-path may have left and been reused between the lookup and the access.
    if (path->getHandle() != handle) return nullptr;
    // Noted only after the handle has been confirmed; before that the object might already belong
    // to another path, whose last operation would be overwritten.
    path->setLastOperation(operation);
    const char* reason = nullptr;
    // The first matching state gives the reason, so a path that has ended and was also used
    // concurrently is reported as ended.
    if (path->isEnded()) {
        reason = "already ended";
    } else if (path->isTimedOut()) {
        reason = "timed out";
    } else if (path->isSevereConcurrentAccess()) {
        reason = "severe multihreaded access was detected";
    }
    if (reason != nullptr) {
        // A caller that reckons with a closed path passes false and gets the null without a
        // report.
        if (report) path->reportNoAccess(*this, reason);
        return nullptr;
    }
    return path;
}

// Ignored handles and switched-off path creation count as valid, in line with endPath, which
// reports success for them.
bool Correlation::isValidPath(HTessline handle) {
    if (handle == 0) return false;
    if (isIgnoredPathHandle(handle) || startupConfig_.disablePathCreation) return true;
    bool valid;
    {
        // The state is read under the list's lock, without counting an access as accessSubPath
        // does, so this query cannot be mistaken for concurrent use. The scope ends the lock
        // before the debug line is written.
        util::LockGuard guard(paths_.getLock());
        SubPath* path = paths_.lookup(handle);
        valid = path != nullptr && !path->isEnded() && !path->isTimedOut();
    }
    if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "isValidPath: HTessline(0x%016" PRIx64 ") = %s",
                      static_cast<uint64_t>(handle), trueFalse(valid));
    }
    return valid;
}

// True means that the path is ignored, known either from the handle itself or from the mark on the
// path found. An unknown handle gives false, and so does 0. Unlike isValidPath, this does not look
// at disablePathCreation.
bool Correlation::isPathMarked(HTessline handle) {
    if (handle == 0) return false;
    if (isIgnoredPathHandle(handle)) return true;
    util::LockGuard guard(paths_.getLock());
    SubPath* path = paths_.lookup(handle);
    return path != nullptr && path->isIgnored();
}

// The link is moved in, so the caller has given it up whatever handle comes back.
HLink Correlation::registerLink(const char* caller, int mode, std::unique_ptr<Link> link) {
    return links_->registerLink(caller, mode, std::move(link));
}

void Correlation::updateLinkTls(HLink handle) { links_->updateLinkTls(handle); }

HLink Correlation::createLink(HTessline path, int32_t linkId) { return links_->createLink(path, linkId); }

HLink Correlation::duplicateLink(HLink link) { return links_->duplicateLink(link); }

bool Correlation::addLink(HTessline path, bool async, SensorId linkSensor, Ticks time, HLink link) {
    return links_->addLink(path, async, linkSensor, time, link);
}

bool Correlation::createAddSerializeLink(HTessline path, bool async, SensorId linkSensor, Ticks time, int32_t linkId,
                                         LinkSerializeRequest* out) {
    return links_->createAddSerializeLink(path, async, linkSensor, time, linkId, out);
}

bool Correlation::linkToString(HLink link, util::HashableString& out) { return links_->linkToString(link, out); }

uint8_t* Correlation::linkToBlob(HLink link, int32_t& length) { return links_->linkToBlob(link, length); }

HLink Correlation::deserializeLinkFromString(const LinkStringInput& input, int mode) {
    return links_->deserializeLinkFromString(input, mode);
}

HLink Correlation::deserializeLinkFromBlob(const LinkBlobInput& input, int mode) {
    return links_->deserializeLinkFromBlob(input, mode);
}

int32_t Correlation::getServerId(HTessline path, HLink link) { return links_->getServerId(path, link); }

uint32_t Correlation::purgeUnownedLinks(uint32_t ageLimitMillis, bool refreshClock) {
    return links_->purgeUnownedLinks(ageLimitMillis, refreshClock);
}

void Correlation::timedOutEnd(bool refreshClock) { sender_->timedOutEnd(refreshClock); }

void Correlation::sendPaths(agent::communication::MessageAllocator& allocator, SubPathMessageVisitor& visitor,
                            uint32_t state) {
    sender_->sendPaths(allocator, visitor, state);
}

void Correlation::logPoolStatistics() { logPoolStatistics(sender_->getKeptPathCount()); }

const std::string& Correlation::getNodeProcessingTaskNames() const { return nodeProcessor_->description(); }

Node* Correlation::takeNode() { return nodePool_.take(); }

void Correlation::releaseNode(Node* node) { nodePool_.give(node); }

bool Correlation::isNodePoolExhausted() const { return nodePool_.isAtLeast(nodePool_.getCapacity()); }

void Correlation::releaseAttachment(Attachment* attachment) {
    // Pointers still out on it lose their attachment; their accesses go back.
    const DirectAttachments::Holds holds = directAttachments_->remove(attachment);
    // Each hold stands for one shared access on the path, so three holds take back three. Accesses
    // left behind would stay in the word that accessSubPath checks.
    for (uint32_t i = 0; holds.path != nullptr && i < holds.count; ++i)
        holds.path->removeAccess(SubPath::SHARED_ACCESS);
    // Destroyed only after the entry has been removed above, so no direct pointer is still
    // registered for it.
    if (attachmentPool_) attachmentPool_->release(attachment);
}

// A failure does not stop the engine: an allocation that throws is logged as a warning, and a full
// table simply leaves the attachment out.
void Correlation::addGlobalAttachment(ATTACHMENT_ID id) {
    if (!attachmentPool_) return;
    Attachment* attachment;
    try {
        attachment = attachmentPool_->allocate(id);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "Correlation: global attachment %d not created: %s", id,
                      error.what());
        return;
    }
    // The table is checked after the allocation, so a surplus attachment must go back to the pool,
    // or it would leak and stay in the live count.
    if (globalAttachmentCount_ >= MAXIMUM_GLOBAL_ATTACHMENTS) {
        attachmentPool_->release(attachment);
        return;
    }
    attachment->setGlobal(true);
    globalAttachments_[globalAttachmentCount_] = GlobalAttachment{id, attachment};
    ++globalAttachmentCount_;
    ++globalAttachmentTotal_;
}

void Correlation::releasePendingAttachments() {
    // The count is capped at the table's size, so the loop stays within the array whatever the
    // counter holds.
    const uint32_t count =
        globalAttachmentCount_ < MAXIMUM_GLOBAL_ATTACHMENTS ? globalAttachmentCount_ : MAXIMUM_GLOBAL_ATTACHMENTS;
    for (uint32_t i = 0; i < count; ++i) {
        if (attachmentPool_) attachmentPool_->release(globalAttachments_[i].attachment);
        globalAttachments_[i].attachment = nullptr;
    }
    // With both counters at 0, a second call finds nothing to release, and addGlobalAttachment
    // starts again at the first slot.
    globalAttachmentCount_ = 0;
    globalAttachmentTotal_ = 0;
}

// The debug flag is tested before the period is asked about, so nothing else is touched while
// health logging is off. The cache and link counts are gathered only after all checks have passed.
void Correlation::logPoolStatistics(uint32_t keptPaths) {
    if (!isDebug(CorrelationDebugLogFlags::HEALTH_CORRELATION)) return;
    if (!state_->isStatisticsPeriodElapsed(60000000)) return;
    PathStatistics* record = state_->getStatistics();
    PoolSizes* sizes = state_->getPoolSizes();
    if (record == nullptr || sizes == nullptr || !log_.isEnabled(util::Log::LOG_DEBUG)) return;
    const uint32_t links = static_cast<uint32_t>(links_->countLinks());
    IHostnameResolving* resolver = getHostnameResolver();
    // A missing resolver or method registry shows as 0 in the line, the same as an empty one.
    const uint32_t hostnames = resolver != nullptr ? resolver->getCacheSize() : 0;
    const uint32_t methods = methodRegistry_ != nullptr ? static_cast<uint32_t>(methodRegistry_->getMethodCount()) : 0;
    const uint32_t statements = static_cast<uint32_t>(sqlNormalizationCache_->size());
    // The arguments must keep the order of the format. Path, Node and Att come from the state's
    // pool counters, the PATH group from its statistics record, where Ovr prints the STARTED
    // counter, and Releasable is the number the caller passed in.
    log_.logf(
        util::Log::LOG_DEBUG,
        "Correlation: POOL[Path=%2u, Node=%2u, Att=%2u, Link=%u] PATH[Ovr=%u, TimeOut=%u, Skipped=%u, Dropped=%u, "
        "Trunc=%u, TooLong=%u, Foreign=%u, Releasable=%2u] CACHE[Method=%u, String=%u, Sql=%u, Hostname=%u]",
        loadCounter(sizes->subPaths), loadCounter(sizes->nodes), loadCounter(sizes->attachments), links,
        loadCounter(record->words[PathStatistics::STARTED]), loadCounter(record->words[PathStatistics::TIMED_OUT]),
        loadCounter(record->words[PathStatistics::SKIPPED]), loadCounter(record->words[PathStatistics::DROPPED]),
        loadCounter(record->words[PathStatistics::TRUNCATED]), loadCounter(record->words[PathStatistics::TOO_LONG]),
        loadCounter(record->words[PathStatistics::FOREIGN]), keptPaths, methods,
        static_cast<uint32_t>(stringCache_.size()), statements, hostnames);
}

// Counts for each of the two lists how many sub-paths are left and how many of them have not
// ended. The active list is copied, while the finished one is swapped out and back. An empty list
// gets no line.
void Correlation::logPathStates() {
    uint32_t active = 0;
    uint32_t activeNotEnded = 0;
    uint32_t finished = 0;
    uint32_t finishedNotEnded = 0;
    {
        std::vector<SubPath*> paths;
        paths_.copyActive(paths);
        for (SubPath* path : paths) {
            ++active;
            if (!path->isEnded()) ++activeNotEnded;
        }
        std::vector<SubPath*> done;
        // done is empty at this point, so the finished list stays empty until the second swap
        // below returns its content.
        paths_.swapFinished(done);
        for (SubPath* path : done) {
            ++finished;
            if (!path->isEnded()) ++finishedNotEnded;
        }
        // Put them back in the order they were.
        paths_.swapFinished(done);
    }
    if (active != 0) {
        KESTROVA_LOGF(&log_, util::Log::LOG_INFO,
                      "Correlation shutdown: There are %u SubPaths (not ended %u) in %s Path List", active,
                      activeNotEnded, "Processing");
    }
    if (finished != 0) {
        KESTROVA_LOGF(&log_, util::Log::LOG_INFO,
                      "Correlation shutdown: There are %u SubPaths (not ended %u) in %s Path List", finished,
                      finishedNotEnded, "Finished");
    }
}

// Starts with the id as 16 hex digits, so an unknown method can still be identified: id 42 without
// a descriptor gives "0x000000000000002a,<null>".
std::string Correlation::describeMethod(MethodId id) const {
    std::string text = util::formatString("0x%016" PRIx64, static_cast<uint64_t>(id));
    if (methodRegistry_ == nullptr) return text + ",<no methodregistry>";
    const boost::shared_ptr<instrumentation::core::MethodDescriptor> method = methodRegistry_->getMethod(id);
    return text + "," + (method ? instrumentation::core::qualifiedName(*method) : std::string("<null>"));
}

std::string Correlation::describeAttachment(const Attachment& attachment) {
    // GLOBAL wins over MULTI when both would apply; an attachment that is neither gets an empty
    // mark.
    const char* mark = attachment.isGlobal() ? "GLOBAL" : (attachment.getMultiCount() != 0 ? "MULTI" : "");
    return util::formatString("serialNo(%d), ATTACHMENT(%i,%s) HAttachment(0x%016" PRIx64 ") %s",
                              static_cast<int>(attachment.getSerialNo()), attachment.getId(), attachment.getName(),
                              static_cast<uint64_t>(attachment.getHandle()), mark);
}

// Returns a new text and appends to nothing. A value has its own characters, or only a hash whose
// text lies in the string cache. The text abc shows as ('abc',...,NOHASH) without a hash and as
// (H=0x...,'abc',...) with one; a bare hash shows the cached text after CACHED:, or <null> there
// when the cache has no text for it.
std::string Correlation::appendStringValue(const util::HashableString& value) const {
    if (value.getHash() == 0 && value.length() == 0) return "(EMPTY)";
    std::string text;
    uint16_t ccsid = value.getCcsid();
    if (value.length() != 0) {
        text = printableText(value.data(), value.length(), ccsid);
    } else {
        const util::IStringCache::StringPtr cached = stringCache_.get(value.getHash());
        if (cached && cached->length() != 0) {
            // Cached characters must be read with the encoding stored beside them, so the entry's
            // ccsid replaces the value's in the conversion and in the output.
            ccsid = cached->getCcsid();
            text = printableText(cached->data(), cached->length(), ccsid);
        } else {
            text = "<null>";
        }
    }
    // A hash of 0 can only come with own text here, since the case without either has returned at
    // the top.
    if (value.getHash() == 0) return "('" + text + "'," + ccsidName(ccsid) + ",NOHASH)";
    const std::string hash = util::formatString("H=0x%016" PRIx64, static_cast<uint64_t>(value.getHash()));
    if (value.length() != 0) return "(" + hash + ",'" + text + "'," + ccsidName(ccsid) + ")";
    return "(" + hash + " CACHED:'" + text + "'," + ccsidName(ccsid) + ")";
}

namespace {

// The text of a string value: its own, else its string-cache entry's (copied
// into holder, which then keeps it).
const std::string& resolvedText(util::IStringCache& cache, const util::HashableString& value, std::string& holder) {
    // A hash of 0 is not looked up, so such a value returns its own text even when empty. The
    // reference points into value or holder, and both must outlive its use.
    if (value.length() != 0 || value.getHash() == 0) return value.text();
    const util::IStringCache::StringPtr cached = cache.get(value.getHash());
    if (cached) holder = cached->text();
    // On a cache miss holder is returned as it was passed in, which for the callers below is an
    // empty string.
    return holder;
}

}  // namespace

// At level 0 the key is the hash of the URL as it stands, and the method plays no part: a GET and
// a POST to one URL share a key. At other levels the key is computed from the URL text, the method
// text and the level.
uint64_t Correlation::getUrlSamplingKey(const util::HashableString& url, const util::HashableString& method) const {
    const int32_t level = samplingController_->getNormalizationLevel();
    if (level == 0) return stringHash(url);
    std::string urlHolder;
    const std::string& text = resolvedText(stringCache_, url, urlHolder);
    // Without text there is nothing to normalise, so the key falls back to the hash, as at level
    // 0.
    if (text.empty()) return stringHash(url);
    // The method needs a holder of its own, because text may refer to urlHolder, which a second
    // lookup would overwrite.
    std::string methodHolder;
    return urlSamplingKeys_->computeUrlKey(text, resolvedText(stringCache_, method, methodHolder), level);
}

// The result points to a string literal, so callers may keep it and must not free it. A number in
// a gap, such as 7, gives "Unknown" and never null.
const char* Correlation::methodCategoryName(uint32_t category) {
    for (const MethodCategoryName& entry : METHOD_CATEGORY_NAMES) {
        if (entry.category == category) return entry.name;
    }
    return "Unknown";
}

}  // namespace correlation
