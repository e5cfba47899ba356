// The engine's path start: from a sensor's start call to a registered
// sub-path (the ignored, repeated and globally sampled starts, the server
// id, the resource checks and their skipped-path report).
#include <cinttypes>
#include <exception>
#include <memory>
#include <string>

#include "agent/communication/IClusterIdProvider.h"
#include "agent/communication/IServerIdProvider.h"
#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/CorrelationState.h"
#include "correlation/ICorrelationEventNotification.h"
#include "correlation/ITagIdProvider.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Link.h"
#include "correlation/LinkOperations.h"
#include "correlation/SubPath.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/PathStatistics.h"
#include "correlation/detail/RandomPathInfo.h"
#include "correlation/detail/SubPathTls.h"
#include "correlation/detail/TimeoutHandler.h"
#include "correlation/linking/CustomLink.h"
#include "correlation/linking/ForeignLink.h"
#include "correlation/sampling/ExponentSampler.h"
#include "correlation/sampling/SamplingController.h"
#include "util/BaseException.h"
#include "util/IAgentStateProvider.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/OccurrenceThrottle.h"

namespace correlation {

namespace {

// Paths of these two sensors may start from one link any number of times.
constexpr SensorId REPEATED_LINK_SENSORS[] = {51, 3};

// Sensor 52, for example, gives true and is counted by isRepeatedLink; for 51 or 3 neither the
// remembered hash nor the count of the thread is touched.
bool isRepeatedLinkChecked(SensorId sensor) {
    return sensor != REPEATED_LINK_SENSORS[0] && sensor != REPEATED_LINK_SENSORS[1];
}

}  // namespace

void Correlation::logIgnoredStart(const char* reason, HTessline handle, bool sensorSampled) {
    if (isDebug(CorrelationDebugLogFlags::SAMPLING)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "startPath (%s): HTessline(0x%016" PRIx64 ") isSensorSampled(%s)",
                      reason, static_cast<uint64_t>(handle), trueFalse(sensorSampled));
    }
}

// What a path start learns step by step before its sub-path is registered.
struct Correlation::PathStart {
    PathStart(SensorId sensorId, Ticks start, HLink incoming, const ExternalPathData& external,
              const OptionalPathData* optional)
        : sensor(sensorId), startTime(start), incomingLink(incoming), data(external), optionalData(optional) {}

    const SensorId sensor;
    const Ticks startTime;
    const HLink incomingLink;
    // Borrowed by reference, as optionalData is by pointer, so this record must not outlive the
    // startPathInternal call whose arguments it points to.
    const ExternalPathData& data;
    const OptionalPathData* const optionalData;
    // Set by mayStartPaths; chooseServerId later lets such a start go on with server id 0.
    bool withoutServer = false;
    bool externalTagId = false;
    int32_t tagId = 0;
    // True when the sensor did not sample the start and the global exponent is positive. Only then
    // may the global sampler drop the start, either as a root or because of a foreign link.
    bool globalCandidate = false;
    // Owned here until startSubPath releases it to the sub-path. An early return before that point
    // destroys the link together with this record.
    std::unique_ptr<Link> link;
    // Filled only when the start came with a link handle, and possibly null even then;
    // isRepeatedLink fetches the record itself in that case.
    SubPathTls* threadRecord = nullptr;
    int32_t serverId = 0;
    // Points to a string literal and is used for log text only: "lnk", "ext" or "prov".
    const char* serverSource = nullptr;
    MilliSeconds startMillis = 0;
    bool foreign = false;
    // Remembers that there was a parent, because link is empty once the sub-path has taken it
    // over.
    bool hadLink = false;
    // Built while the link is still owned here. An empty text means that no start line is logged,
    // so a start without a parent carries "<NONE>" instead.
    std::string parentText;
};

// Runs the start as a chain of steps over one PathStart. The first step that ends the start
// decides the answer: INVALID_PATH for a refused one, the value a step left in result for an
// ignored one, otherwise the handle from registerStartedPath. The order matters, since each step
// reads fields that earlier ones filled.
HTessline Correlation::startPathInternal(SensorId sensor, Ticks startTime, HLink incomingLink,
                                         const ExternalPathData& data, const OptionalPathData* optionalData) {
    if (eventNotification_ != nullptr) {
        // A failing listener must not cost the path: a std::exception is logged and the start goes
        // on.
        try {
            eventNotification_->onStartPath(sensor, startTime, incomingLink, data, optionalData);
        } catch (const std::exception& error) {
            KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "startPath: notification failed: %s", error.what());
        }
    }
    PathStart start(sensor, startTime, incomingLink, data, optionalData);
    if (!mayStartPaths(start.withoutServer)) {
        updateLinkTls(incomingLink);
        return INVALID_PATH;
    }
    PathStatistics& record = statistics();
    // Counted before the ignore and resource checks, so starts that are dropped later belong to
    // the total too. With 41 earlier starts previousStarts is 41, and startPathChecks gets 42 as
    // the base of its percentage.
    const uint32_t previousStarts = incrementWord(record, PathStatistics::STARTED) - 1;
    start.externalTagId = data.tagId != -1;
    // Drawn before the ignore checks because the handle of an ignored path is made from the tag id
    // as well.
    start.tagId = start.externalTagId ? data.tagId : tagIds_->nextTagId();
    HTessline result = INVALID_PATH;
    if (isIgnoredByHandle(start, result)) return result;
    // The caller still gets a handle made from a tag id, but no sub-path is taken or registered
    // for it. The unsigned cast keeps a negative id from being sign-extended when it is widened.
    if (startupConfig_.disablePathCreation) return static_cast<uint32_t>(tagIds_->nextTagId());

    // An exponent of 3 makes an unsampled start a candidate; 0 and -1 do not, and neither does any
    // start that the sensor has sampled.
    start.globalCandidate = !data.sensorSampled && getSettings().subPathSamplingExponent > 0;
    // The sense is the reverse of the two isIgnored methods: false ends the start with result,
    // true lets it continue.
    if (!resolveIncomingLink(start, result)) return result;
    if (start.link && isRepeatedLink(start)) return INVALID_PATH;
    if (start.link && isIgnoredByLink(start, result)) return result;
    // Decided ahead of the resource checks, so a start refused for want of a server id is not
    // added to the skipped count.
    if (!chooseServerId(start)) return INVALID_PATH;
    if (!startPathChecks(record, previousStarts + 1)) return INVALID_PATH;
    SubPath* path = startSubPath(start, record);
    if (path == nullptr) return INVALID_PATH;
    return registerStartedPath(start, *path, record);
}

// Sets withoutServer on refusal as well. An active agent with no cluster time is accepted only if
// it started without a server; an inactive one is refused in either case.
bool Correlation::mayStartPaths(bool& withoutServer) {
    const bool active = agentState_.isActive();
    const bool clusterTime = agentState_.hasClusterTime();
    // An agent that started without a server traces before the server's first
    // answer: the path's messages need no cluster time and wait in the
    // dispatcher's queues until the server takes them.
    withoutServer = agentState_.startedWithoutServer();
    if (active && (clusterTime || withoutServer)) return true;
    if (isDebug(CorrelationDebugLogFlags::WARNINGS_CORRELATION)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING,
                      "startPath returns INVALID_PATH because of AgentStateProvider isActive(%s) hasClusterTime(%s)",
                      trueFalse(active), trueFalse(clusterTime));
    }
    return false;
}

// Handles the two reserved link values, which stand for a decision and not for a link object, so
// they must be caught before resolveIncomingLink would try to take a link for them.
bool Correlation::isIgnoredByHandle(const PathStart& start, HTessline& result) {
    const char* reason;
    bool root;
    if (start.incomingLink == IGNORED_LINK) {
        reason = "IGNORE_LINK";
        root = false;
    } else if (start.incomingLink == IGNORED_ROOTPATH_NOLINK) {
        reason = "IGNORE_ROOTPATH_NOLINK";
        root = true;
    } else {
        return false;
    }
    // The flags are root and ignored, as in registerStartedPath: IGNORED_LINK counts as an ignored
    // start below a parent, IGNORED_ROOTPATH_NOLINK as an ignored root.
    countPathStart(root, true);
    result = ignoredPathHandle(start.tagId);
    logIgnoredStart(reason, result, start.data.sensorSampled);
    return true;
}

// Finds the parent from one of three sources: link text or bytes, a simulated link, or the handle.
// On true start.link may still be empty, which means a root path.
bool Correlation::resolveIncomingLink(PathStart& start, HTessline& result) {
    const OptionalPathData* optional = start.optionalData;
    const bool linkInput = optional != nullptr && (optional->hasLinkText || optional->hasLinkBytes);
    // A non-zero handle takes precedence, and text or bytes passed beside it are not parsed. If
    // both text and bytes are present, the text is used.
    if (start.incomingLink == 0 && linkInput) {
        const HLink parsed = optional->hasLinkText
                                 ? links_->deserializeLinkFromString(optional->linkText, LinkOperations::LINK_DIRECT)
                                 : links_->deserializeLinkFromBlob(optional->linkBytes, LinkOperations::LINK_DIRECT);
        // Set ahead of the test so that the return below carries it: an input that parses to the
        // ignored link hands that same value back to the caller.
        result = IGNORED_LINK;
        if (parsed == IGNORED_LINK) return false;
        const bool rootOnFailure =
            optional->hasLinkText ? optional->linkText.rootPathOnFailure : optional->linkBytes.rootPathOnFailure;
        result = INVALID_PATH;
        // A parse result of 0 ends the start with INVALID_PATH unless the input asked for a root
        // path on failure, in which case the start goes on.
        if (parsed == 0 && !rootOnFailure) return false;
        // From here the parsed link belongs to this start and is freed with it on an early return.
        start.link.reset(parsed.address());
    } else if (start.incomingLink == 0) {
        if (getSettings().simulatingOnRootPaths) {
            try {
                start.link = links_->createSimulatedLink();
            } catch (const std::exception&) {
                // Without memory for it the path starts as a plain root path.
            }
        }
        // The sampler is asked only for a candidate without a link. A start that has just received
        // a simulated link passes here and meets the sampler in isIgnoredByLink if that link is
        // foreign.
        if (!start.link && start.globalCandidate && !globalSampler_->shouldSample()) {
            countPathStart(true, true);
            result = ignoredPathHandle(start.tagId);
            logIgnoredStart("IGNORE_GLOBAL_ROOT", result, start.data.sensorSampled);
            return false;
        }
    } else {
        SubPathTls* current = links_->findThreadRecord();
        start.threadRecord = current;
        // If the handle names the link the thread holds as its current one, ownership moves out of
        // the thread record; any other handle goes through takeLink.
        if (current != nullptr && current->currentLink &&
            start.incomingLink == HLink::ofAddress(current->currentLink.get())) {
            start.link = std::move(current->currentLink);
        } else {
            start.link = links_->takeLink(start.incomingLink);
        }
    }
    return true;
}

// Counts starts in a row from the same link hash on one thread. With a limit of 3 the first start
// sets the count to 0, the next three raise it to 3, and the fifth is refused.
bool Correlation::isRepeatedLink(PathStart& start) {
    if (!start.link || !isRepeatedLinkChecked(start.sensor)) return false;
    SubPathTls* threadRecord = start.threadRecord != nullptr ? start.threadRecord : links_->getThreadRecord();
    const uint64_t hash = start.link->getHash();
    // A link without a hash cannot be told from others, so it is neither counted nor allowed to
    // reset the count.
    if (threadRecord == nullptr || hash == Link::NO_HASH) return false;
    // Only the latest hash is kept: in the sequence A, A, B, A the last start begins again at 0.
    if (hash != threadRecord->lastLinkHash) {
        threadRecord->lastLinkHash = hash;
        threadRecord->repeatCount = 0;
        return false;
    }
    if (threadRecord->repeatCount > REPEATED_LINK_LIMIT - 1) {
        // Only the message depends on mayWarn. The start is refused in either case, and since the
        // count stays as it is, so is the next one until another hash arrives.
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "startPath: repeated usage (%d times) of %s detected. ",
                      REPEATED_LINK_LIMIT, describeLink(*start.link).c_str());
        }
        return true;
    }
    ++threadRecord->repeatCount;
    return false;
}

// Drops a start because its parent is ignored or because the global sampler rejects a foreign
// parent. True means that result holds the ignored handle; the link is freed later with the
// PathStart.
bool Correlation::isIgnoredByLink(const PathStart& start, HTessline& result) {
    const Link* link = start.link.get();
    if (link == nullptr) return false;
    if (link->isIgnored()) {
        countPathStart(false, true);
        result = ignoredPathHandle(start.tagId);
        if (isDebug(CorrelationDebugLogFlags::SAMPLING)) {
            KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG,
                          "startPath (IGNORE_SUBPATH): HTessline(0x%016" PRIx64 ") parent: %s",
                          static_cast<uint64_t>(result), describeLink(*link).c_str());
        }
        return true;
    }
    if (start.globalCandidate && link->isForeign() && !globalSampler_->shouldSample()) {
        // Counted as a root although a link exists, whereas the child of an ignored link above is
        // counted as a non-root.
        countPathStart(true, true);
        result = ignoredPathHandle(start.tagId);
        logIgnoredStart("IGNORE_GLOBAL_ROOT", result, start.data.sensorSampled);
        return true;
    }
    return false;
}

// The link's id comes first, then the caller's, then the provider's. A link without an id and a
// caller's id of 7 give 7 and "ext".
bool Correlation::chooseServerId(PathStart& start) {
    if (start.link && start.link->hasServerId()) {
        start.serverId = start.link->getServerId();
        start.serverSource = "lnk";
    } else if (start.data.serverId != 0) {
        start.serverId = start.data.serverId;
        start.serverSource = "ext";
    } else {
        start.serverId = serverIds_.getAnyServerID();
        start.serverSource = "prov";
    }
    // Without a server id yet, such an agent's path sends to any server.
    if (start.serverId != 0 || start.withoutServer) return true;
    // With the debug flag on, each refusal is logged. Otherwise the atomic exchange lets exactly
    // one of several racing threads print the message.
    if (isDebug(CorrelationDebugLogFlags::WARNINGS_CORRELATION)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "startPath returns INVALID_PATH because serverId==ANY_SERVER_ID");
    } else if (!noServerIdLogged_.exchange(true, std::memory_order_relaxed)) {
        // Otherwise nothing would tell why no request is traced.
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING,
                      "No path started: the monitoring server has not sent the cluster's runtime information "
                      "(no server id known yet) (this message will only be logged once)");
    }
    return false;
}

// Takes a sub-path from the pool, fills its key, hands it the link and settles its path info. Null
// means the start was counted as skipped and the caller has nothing to release.
SubPath* Correlation::startSubPath(PathStart& start, PathStatistics& record) {
    SubPath* path = nullptr;
    // The earlier pool check reserves nothing, so taking a path can still fail here and is then
    // counted under the same reason.
    try {
        path = subPathPool_.take();
    } catch (const std::exception&) {
        incrementWord(record, PathStatistics::SKIPPED_PATH_POOL);
        incrementWord(record, PathStatistics::SKIPPED);
        return nullptr;
    }
    SubPath::Key& key = path->getKey();
    key.tagId = start.tagId;
    key.serverId = start.serverId;
    key.agentId = start.data.subAgentId != 0 ? static_cast<int32_t>(start.data.subAgentId) : defaultAgentId_;
    key.clusterId = clusterIds_.getClusterID();
    key.secondId = secondId_;
    // A start time of -1 means the caller gave none, and the clock is read instead.
    const Ticks startTicks = start.startTime != -1 ? start.startTime : timeProvider_->now();
    path->advanceLastEventTicks(startTicks);
    start.startMillis = timeProvider_->ticksToMillis(startTicks);
    // Usable only until the release below. Version, path info and description are therefore copied
    // out first.
    const Link* link = start.link.get();
    start.foreign = link != nullptr && link->getVersion() == ForeignLink::VERSION;
    const int32_t linkVersion = link != nullptr ? link->getVersion() : -1;
    const int32_t linkPathInfo = link != nullptr ? link->getPathInfo() : -1;
    if (log_.isEnabled(util::Log::LOG_DEBUG) &&
        (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) || isDebug(CorrelationDebugLogFlags::SAMPLING) ||
         (start.foreign && isDebug(CorrelationDebugLogFlags::FOREIGN_LINKS)))) {
        start.parentText = link != nullptr ? describeLink(*link) : std::string("<NONE>");
    }
    start.hadLink = link != nullptr;
    try {
        path->start(*this, start.link.release(), startTicks, start.startMillis, start.sensor, start.data.sensorSampled);
    } catch (const util::BaseException& error) {
        // A caller's negative tag id: the path is not traced, and nothing leaves the call.
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "startPath: %s", error.getMessage().c_str());
        // The path was taken from the pool but never registered, so it has to be given back here.
        releaseSubPath(path);
        incrementWord(record, PathStatistics::SKIPPED);
        return nullptr;
    }
    processSamplingInfo(path);
    int32_t pathInfo = start.data.pathInfo;
    // A path info from the caller wins. Without one, a root or an own-kind link gets a random
    // value if either setting is on; else the link's value is taken over, or -1 for a root.
    if (pathInfo == -1) {
        // Links of this agent's own kinds leave the path info to this side.
        const bool ownLinkKind =
            !start.hadLink || linkVersion == CustomLink::VERSION || linkVersion == ForeignLink::VERSION;
        if (ownLinkKind && (getSettings().enableVemorV3Link || getSettings().enableCustomTracing)) {
            pathInfo = randomPathInfo_->next();
        } else {
            pathInfo = start.hadLink ? linkPathInfo : -1;
        }
    }
    path->setPathInfo(pathInfo);
    const OptionalPathData* optional = start.optionalData;
    if (optional != nullptr && optional->hasExternalData) path->setExternalData(optional->externalData);
    return path;
}

HTessline Correlation::registerStartedPath(const PathStart& start, SubPath& path, PathStatistics& record) {
    // A handle of 0 means the table is full. The path then goes back to the pool and the start
    // counts as skipped, but not in countPathStart.
    const HTessline handle = paths_.insert(&path);
    if (handle == 0) {
        releaseSubPath(&path);
        if (mayWarn())
            log_.logf(util::Log::LOG_WARNING, "startPath: PathAccessor Limit(%u) reached", PathAccessor::CAPACITY);
        incrementWord(record, PathStatistics::SKIPPED);
        return INVALID_PATH;
    }
    if (start.foreign) incrementWord(record, PathStatistics::FOREIGN);
    if (start.externalTagId && getSettings().subPathSamplingExponent == -1 &&
        samplingController_->getRootPathThreshold() != 0) {
        // A path whose tag id the caller chose is counted without an analysis.
        samplingController_->countPath();
    }
    if (!start.parentText.empty() && log_.isEnabled(util::Log::LOG_DEBUG)) logStartedPath(start, path);
    countPathStart(path.isRoot(), path.isIgnored());
    timeoutHandler_->pathStarted(*this, path);
    return handle;
}

void Correlation::logStartedPath(const PathStart& start, SubPath& path) {
    const ExternalPathData& data = start.data;
    const std::string times = externalTimesText(start.startTime, -1);
    // The link itself has moved into the sub-path, so the branch and the parent text rely on what
    // was saved before.
    if (start.hadLink) {
        log_.logf(util::Log::LOG_DEBUG,
                  "startPath: %s %sserverId(%d,%s) startTimeMs(%" PRId64 ") %s%s, PARENTLINK: %s HLink(0x%016" PRIx64
                  ")",
                  path.toString().c_str(), start.externalTagId ? "ExtTagId " : "", start.serverId, start.serverSource,
                  static_cast<int64_t>(start.startMillis), times.c_str(), data.pathInfo != -1 ? " ExtPathInfo" : "",
                  start.parentText.c_str(), start.incomingLink.value);
    } else {
        log_.logf(util::Log::LOG_DEBUG, "startPath: ROOT%s %sserverId(%d,%s) startTimeMs(%" PRId64 ") %s%s",
                  path.toString().c_str(), start.externalTagId ? "ExtTagId " : "", start.serverId, start.serverSource,
                  static_cast<int64_t>(start.startMillis), times.c_str(), data.pathInfo != -1 ? " ExtPathInfo" : "");
    }
    if (data.subAgentId != 0) {
        log_.logf(util::Log::LOG_DEBUG, "         + using subAgentId(0x%08x,%u)", data.subAgentId, data.subAgentId);
    }
}

// Tests the limits in a fixed order and reports the first one reached: if both the node pool and
// the attachment pool are full, only the node pool is counted and named.
bool Correlation::startPathChecks(PathStatistics& record, uint32_t starts) {
    const char* reason;
    PathStatistics::Word counter;
    if (agentState_.isCommunicationOverloaded()) {
        reason = "Agent reached resource limit (dispatcher)";
        counter = PathStatistics::SKIPPED_AGENT_LIMIT;
    } else if (nodePool_.isAtLeast(nodeHighWaterMark_)) {
        reason = "Correlation Node pool is on limit";
        counter = PathStatistics::SKIPPED_NODE_POOL;
    } else if (subPathPool_.isAtLeast(subPathPool_.getCapacity())) {
        reason = "Correlation Path pool is exhausted";
        counter = PathStatistics::SKIPPED_PATH_POOL;
    } else if (attachmentPool_->getCount() >= attachmentPool_->getCapacity()) {
        reason = "Correlation Attachment pool is exhausted";
        counter = PathStatistics::SKIPPED_ATTACHMENT_POOL;
    } else {
        return true;
    }
    incrementWord(record, counter);
    const uint32_t skipped = incrementWord(record, PathStatistics::SKIPPED);
    // Guards the last reason, the throttle and reportedSkipped, which reportSkippedPaths uses
    // under the same lock.
    util::LockGuard guard(reportThrottles_.skippedLock);
    util::OccurrenceThrottle& limiter = reportThrottles_.skipped;
    reportThrottles_.lastSkipReason = reason;
    // A wrapped start counter can be 0, which would divide by zero in the report; the second test
    // keeps the percentage below 100. The throttle is asked only when both hold.
    if (starts != 0 && skipped < starts && limiter.check(false)) {
        logSkippedPaths(skipped, starts, reason, limiter.getOccurrenceNote());
        // The interval doubles after each report until it reaches an hour: 1800000 becomes 3600000
        // and then stays.
        if (limiter.getIntervalMillis() <= 3599999) limiter.setIntervalMillis(limiter.getIntervalMillis() * 2);
    }
    return false;
}

// The caller must hold skippedLock and pass a non-zero starts. The product is 64 bits wide because
// 50000000 * 100 no longer fits into 32; the percentage is cut off, so 3 of 200 shows as 1.
void Correlation::logSkippedPaths(uint32_t skipped, uint32_t starts, const char* reason, const std::string& note) {
    KESTROVA_LOGF(&log_, util::Log::LOG_WARNING,
                  "PATH-CREATION-SKIPPED: Currently %u of %u (%u %%) paths skipped due to resource limitations "
                  "(last reason: %s) %s",
                  skipped, starts, static_cast<uint32_t>(static_cast<uint64_t>(skipped) * 100 / starts), reason,
                  note.c_str());
    reportThrottles_.reportedSkipped = skipped;
}

// Logs the total once more if it has grown since the last report: with 10 reported and 25 skipped
// it prints 25, and a second call without new skips prints nothing.
void Correlation::reportSkippedPaths() {
    PathStatistics* record = state_->getStatistics();
    if (record == nullptr) return;
    const uint32_t skipped = loadCounter(record->words[PathStatistics::SKIPPED]);
    const uint32_t starts = loadCounter(record->words[PathStatistics::STARTED]);
    util::LockGuard guard(reportThrottles_.skippedLock);
    // The throttled report may be the first skip of a long run; the count
    // since then is told once more, unthrottled.
    if (starts == 0 || skipped <= reportThrottles_.reportedSkipped || reportThrottles_.lastSkipReason == nullptr) {
        return;
    }
    logSkippedPaths(skipped, starts, reportThrottles_.lastSkipReason, std::string());
}

}  // namespace correlation
