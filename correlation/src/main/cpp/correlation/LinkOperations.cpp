/*
 * Makes, copies, parses, writes out and attaches links, the records that tie a traced path to its
 * incoming and outgoing calls. An outgoing link is either created with createLink, parked in the
 * link table and later turned into a node by addLink, or taken through all of that in one call by
 * createAddSerializeLink. A received link is parsed from text or bytes and then registered in the
 * table, in the calling thread's record or directly with the caller. Handles are looked up first
 * against the thread's current link and then in the table, except in addLink, which takes from the
 * table alone. A disabled engine or an ignored path is answered early with a neutral result, and
 * exceptions from making, parsing or writing links are turned into failure values.
 */
#include "correlation/LinkOperations.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <memory>

#include "agent/communication/IClusterIdProvider.h"
#include "correlation/Correlation.h"
#include "correlation/CorrelationState.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Link.h"
#include "correlation/Node.h"
#include "correlation/PathData.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/PathStatistics.h"
#include "correlation/linking/CustomLink.h"
#include "correlation/linking/LinkSimulation.h"
#include "correlation/linking/OrdwinLink.h"
#include "correlation/linking/TraceContextLink.h"
#include "correlation/linking/VemorLink.h"
#include "correlation/linking/VemorV3Link.h"
#include "correlation/linking/VemorV4Link.h"
#include "util/BaseException.h"
#include "util/Ccsid.h"
#include "util/HashableString.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/TextFormat.h"

namespace correlation {

namespace {

// The link word of a link made for a path that is not traced: the ignored bit over 999.
constexpr int32_t IGNORED_LINK_WORD = static_cast<int32_t>(0x800003E7u);
// Parse failures of this cluster are expected (test and simulation set-ups) and not reported.
constexpr int32_t SILENT_CLUSTER = 666;

// Both values name no stored link, so a lookup with them would be pointless. Zero means that no
// link exists, IGNORED_LINK that the path is deliberately not traced.
bool isNoLink(HLink link) { return link == 0 || link == IGNORED_LINK; }

}  // namespace

// The throttle periods are in milliseconds: 600000 is the ten minutes between parse failure
// reports, 3600000 is one hour between purge reports. Texts and bytes have separate throttles, so
// a flood of one kind does not hide the first failure of the other.
LinkOperations::LinkOperations(Correlation& engine, apr_pool_t* pool, util::Log& log,
                               agent::communication::IClusterIdProvider& clusterIds, int32_t secondId)
    : engine_(engine),
      log_(log),
      clusterIds_(clusterIds),
      secondId_(secondId),
      table_(256),
      threadRecords_(new util::AprThreadLocal<SubPathTls>(pool)),
      stringParseFailures_(600000, true),
      blobParseFailures_(600000, true),
      purgedLinks_(0),
      purgeReport_(3600000, true) {}

// The calling thread's record and its link go first; the links left in the table go with it.
LinkOperations::~LinkOperations() { threadRecords_.reset(); }

// Bumps a counter in the engine's statistics. The callers do this before asking mayWarn(), so an
// access is counted even when its warning is suppressed.
void LinkOperations::countInvalidAccess() {
    incrementWord(engine_.statistics(), PathStatistics::WARNING_PATH_HANDLE_NOT_VALID);
}

// The link format is picked by the first match: classic mode, then the V3 setting, then custom
// tracing, else the plain Vemor link. Creation may throw, so the calls in this class sit inside
// their try blocks.
std::unique_ptr<Link> LinkOperations::createIgnoredLink() {
    const CorrelationRuntimeConfig::Settings& settings = engine_.getSettings();
    const LinkProperties properties{2, 3, 1, clusterIds_.getClusterID(), secondId_};
    std::unique_ptr<Link> link;
    if (engine_.isClassicLinkMode()) {
        // The classic format gets its own properties: the engine's default agent id replaces the
        // fixed 1, and -1 stands where the other formats carry secondId_. The ignored state is
        // passed as the flag true here, not through IGNORED_LINK_WORD.
        const LinkProperties classic{0, 3, engine_.getDefaultAgentId(), clusterIds_.getClusterID(), -1};
        link = OrdwinLink::createOutgoing(classic, 0, true, nullptr);
    } else if (settings.enableVemorV3Link) {
        link = VemorV3Link::createOutgoing(properties, IGNORED_LINK_WORD, 5);
    } else if (settings.enableCustomTracing) {
        link = VemorV4Link::createOutgoing(properties, IGNORED_LINK_WORD, 5, nullptr);
    } else {
        link = VemorLink::createOutgoing(properties, IGNORED_LINK_WORD);
    }
    if (engine_.isDebug(CorrelationDebugLogFlags::SAMPLING)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "createIgnoredLink: %s", Correlation::describeLink(*link).c_str());
    }
    return link;
}

// At most one simulated link results even when several settings are on, because the first match
// returns.
std::unique_ptr<Link> LinkOperations::createSimulatedLink() {
    const CorrelationRuntimeConfig::Settings& settings = engine_.getSettings();
    if (settings.enableSimulatingCustomLinkOnRootPaths) return simulateCustomLink();
    if (settings.enableSimulatingForeignLinkOnRootPaths) return simulateForeignLink(engine_.isClassicLinkMode());
    if (settings.enableSimulatingMobileTagsOnRootPaths) return simulateMobileTag();
    return nullptr;
}

// Works in two steps: it moves the path's last event to the given ticks, then reads that value
// back and converts its distance from the path's start. With a start at 1000 ticks and a last
// event at 1500, the node time is 500 ticks in nanoseconds. Node times are therefore relative to
// the path, not absolute.
NanoSeconds LinkOperations::linkEventTime(SubPath& path, Ticks ticks) {
    path.advanceLastEventTicks(ticks != -1 ? ticks : engine_.getTimeProvider().now());
    // The coarse clock is refreshed first because touch() stamps the path with whatever value it
    // currently holds. A path that has already skipped nodes is not touched.
    if (path.getSkippedNodeCount() == 0) {
        refreshCoarseClock();
        path.touch(getCoarseClock());
    }
    return engine_.getTimeProvider().ticksToNanos(path.getLastEventTicks() - path.getStartTicks());
}

// The node is taken before the link is released from its pointer. If takeNode() throws, the
// parameter still owns the link and frees it, so callers need no clean-up for the link.
Node* LinkOperations::makeLinkNode(bool async, SensorId linkSensor, NanoSeconds time, std::unique_ptr<Link> link) {
    Node* node = engine_.takeNode();
    node->setType(Node::LinkNode);
    node->setEntryTime(time);
    node->setSerialNo(0);
    node->setLinkSensorId(linkSensor);
    // From here the node owns the link through a raw pointer. The second argument is true for a
    // synchronous call, hence the negation.
    node->setLink(link.release(), !async);
    // Only an entry time is set and the node is marked exited at once, so no later exit call has
    // to find and close it.
    node->setExited(true);
    node->setStateMarks(Node::STATE_CONTENT_CHANGED);
    return node;
}

// The one place that chooses between the classic and the Vemor format for real outgoing links, so
// createLink and createAddSerializeLink cannot disagree. The result may be null, and both callers
// test for it.
std::unique_ptr<Link> LinkOperations::createOutgoingLink(SubPath& path, int32_t linkId) {
    return engine_.isClassicLinkMode() ? path.createOrdwinLink(engine_, linkId) : path.createVemorLink(engine_, linkId);
}

// The checks run from cheap to costly: the disabled engine and ignored handles are settled before
// the path is accessed. The result tells the caller what happened: IGNORED_LINK means not traced
// on purpose, 0 means that no link could be made.
HLink LinkOperations::createLink(HTessline handle, int32_t linkId) {
    if (engine_.getStartupConfig().disablePathCreation || isIgnoredPathHandle(handle)) return IGNORED_LINK;
    SubPathAccess access(false);
    SubPath* path = engine_.accessSubPath(handle, access, "createLink", true);
    if (path == nullptr) {
        countInvalidAccess();
        if (engine_.mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "createLink: HTessline(0x%016" PRIx64 ") access not valid",
                      static_cast<uint64_t>(handle));
        }
        return 0;
    }
    if (path->isIgnored()) return IGNORED_LINK;
    // An ended path can take no further link, and once nodes have been skipped the path is
    // truncated. In both cases no link is made that would later have no node.
    if (path->isEnded() || path->getSkippedNodeCount() != 0) return 0;
    std::unique_ptr<Link> link;
    try {
        link = createOutgoingLink(*path, linkId);
    } catch (const std::exception&) {
        return 0;
    }
    if (!link) return 0;
    // Set before the insertion, since the purge runs on another thread and looks for unowned links
    // as soon as they are in the table.
    link->setOwned(true);
    // The description is taken now because insertLink moves the link away, and afterwards another
    // thread may take it out of the table. An empty text doubles as the sign that debugging is
    // off.
    const std::string text =
        engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) ? Correlation::describeLink(*link) : std::string();
    const HLink linkHandle = insertLink(std::move(link));
    if (linkHandle == 0) return 0;
    // The path remembers the handle so that a link never added can still be released with its
    // pending links. It is recorded only after the insertion succeeded, so no zero handle gets
    // into that list.
    path->addPendingLink(linkHandle);
    if (!text.empty()) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "createLink: %s, %s, HLink(0x%016" PRIx64 ") created.",
                      path->toString().c_str(), text.c_str(), linkHandle.value);
    }
    return linkHandle;
}

// The copy always goes into the link table, even when the source is the thread's current link. The
// source stays where it is, and both handles are valid afterwards.
HLink LinkOperations::duplicateLink(HLink handle) {
    if (handle == IGNORED_LINK || engine_.getStartupConfig().disablePathCreation) return IGNORED_LINK;
    std::unique_ptr<Link> copy;
    bool found = false;
    try {
        // The thread's current link is tried first: it belongs to this thread, so it can be cloned
        // without going through the table.
        const Link* own = threadLink(handle);
        if (own != nullptr) {
            found = true;
            copy = own->clone();
        } else {
            // The clone is made inside the callback because the link may be used only while the
            // table holds its lock. After withLink returns, another thread may take or delete it.
            found = table_.withLink(handle, [&copy](Link& link) { copy = link.clone(); });
        }
    } catch (const std::exception&) {
        return 0;
    }
    // The flag keeps two cases apart: a stale handle, which is worth a warning, and a link that
    // was found but gave no clone, which returns 0 silently below.
    if (!found) {
        if (engine_.mayWarn()) {
            log_.logf(util::Log::LOG_WARNING,
                      "duplicateLink: HLink(0x%016" PRIx64
                      ") access not valid, might be already deleted or owned by path/node.",
                      handle.value);
        }
        return 0;
    }
    if (!copy) return 0;
    const std::string text =
        engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) ? Correlation::describeLink(*copy) : std::string();
    const HLink copyHandle = insertLink(std::move(copy));
    if (copyHandle != 0 && !text.empty()) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG,
                      "duplicateLink: %s, HLink(0x%016" PRIx64 ") created, using HLink(0x%016" PRIx64 ")", text.c_str(),
                      copyHandle.value, handle.value);
    }
    return copyHandle;
}

// True means that the caller has nothing left to do, which includes an ignored path, an ignored
// link and a disabled engine. False means that the link did not become part of a path.
bool LinkOperations::addLink(HTessline handle, bool async, SensorId linkSensor, Ticks time, HLink linkHandle) {
    if (handle == 0) return false;
    if (isIgnoredPathHandle(handle) || engine_.getStartupConfig().disablePathCreation) return true;
    if (linkHandle == IGNORED_LINK) return true;
    SubPathAccess access(false);
    SubPath* path = engine_.accessSubPath(handle, access, "addLink", true);
    if (path == nullptr) {
        // With no path and no link there is nothing to delete, so a zero link handle fails without
        // counting or warning.
        if (linkHandle != 0) {
            countInvalidAccess();
            if (engine_.mayWarn()) {
                log_.logf(util::Log::LOG_WARNING,
                          "addLink: HTessline(0x%016" PRIx64
                          ") not existing or ended/timedout, linkSensorId(%d), "
                          "HLink(0x%016" PRIx64 ") will be deleted",
                          static_cast<uint64_t>(handle), linkSensor, linkHandle.value);
            }
            // No path will take this link any more, so it is deleted here, whether it is the
            // thread's current link or sits in the table.
            updateLinkTls(linkHandle);
        }
        return false;
    }
    // A path at its node limit takes no more nodes, so everything still waiting to be attached to
    // it is let go: the pending links and what was set aside for the next node.
    if (!path->checkNodeLimits(engine_)) {
        path->releasePendingLinks(engine_);
        path->releaseNextNodeAttachments();
        return false;
    }
    // Computed before the link is taken, so the path's event time moves forward even when the
    // handle turns out to be stale.
    const NanoSeconds nodeTime = linkEventTime(*path, time);
    // Ownership passes from the table to this function. Only the table is searched here, not the
    // thread's current link.
    std::unique_ptr<Link> link = takeLink(linkHandle);
    if (!link) {
        if (engine_.mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "addLink: %s exists but HLink(%" PRIx64 ") does not exist.",
                      path->toString().c_str(), linkHandle.value);
        }
        (void)path->removePendingLink(linkHandle);
        // The handle is dropped from the pending links in this branch as well, otherwise the path
        // would keep a handle that names nothing.
        return false;
    }
    (void)path->removePendingLink(linkHandle);
    // Described before the move into makeLinkNode, after which the local pointer is empty.
    const std::string text =
        engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) ? Correlation::describeLink(*link) : std::string();
    Node* node;
    try {
        node = makeLinkNode(async, linkSensor, nodeTime, std::move(link));
    } catch (const std::exception&) {
        // No node: the link taken over is freed with it, and the path counts as truncated.
        path->addSkippedNode();
        // Reported as success: the call was accounted for as a skipped node, and the link no
        // longer exists for the caller to handle.
        return true;
    }
    // The parent of the new node. The log shows the depth the link node will have: with a current
    // node at depth 3 it is 4, and without a current node it is 0.
    Node* current = path->getCurrentNode();
    if (!text.empty()) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "addLink: %s, linkSensorId(%d), depth(%d) %s %s %s",
                      path->toString().c_str(), linkSensor, current == nullptr ? 0 : current->getDepth() + 1,
                      async ? "ASYNC" : "SYNC", text.c_str(), externalTimesText(time, -1).c_str());
    }
    path->addNonMethodNode(engine_, *node, 0, current);
    return true;
}

// The link never enters the link table here, so there is no handle and no pending entry to clean
// up. It goes from its creation straight into the node, and its forms are written in between.
bool LinkOperations::createAddSerializeLink(HTessline handle, bool async, SensorId linkSensor, Ticks time,
                                            int32_t linkId, LinkSerializeRequest* out) {
    if (engine_.getStartupConfig().disablePathCreation) return true;
    if (isIgnoredPathHandle(handle)) {
        // An ignored path still sends an ignored link, so that the receiver learns the path is not
        // traced. Without an output request there is nothing to write and the call is done.
        if (out == nullptr) return true;
        try {
            std::unique_ptr<Link> ignored = createIgnoredLink();
            return ignored && Link::serialize(*ignored, *out);
        } catch (const std::exception&) {
            return false;
        }
    }
    SubPathAccess access(false);
    SubPath* path = engine_.accessSubPath(handle, access, "createAddSerializeLink", true);
    if (path == nullptr) {
        countInvalidAccess();
        if (engine_.mayWarn()) {
            log_.logf(util::Log::LOG_WARNING,
                      "createAddSerializeLink: HTessline(0x%016" PRIx64
                      ") not existing or ended/timedout, linkSensorId(%d)",
                      static_cast<uint64_t>(handle), linkSensor);
        }
        return false;
    }
    // linkEventTime() touches the path too, but reusing the parent link returns before reaching
    // it. Touching here keeps the path marked as active in that case as well.
    if (path->getSkippedNodeCount() == 0) {
        refreshCoarseClock();
        path->touch(getCoarseClock());
    }
    // Tried before the node limits because handing on the parent link adds no node, so a full path
    // can still answer this way. It needs an output request, since the parent link's forms are its
    // only result.
    if (out != nullptr && !async && reuseParentLink(*path, *out)) return true;
    if (!path->checkNodeLimits(engine_)) {
        path->releasePendingLinks(engine_);
        path->releaseNextNodeAttachments();
        return false;
    }
    // Declared outside the try so that the handler can tell how far things got. While it is null,
    // a link already made is still owned by a smart pointer and freed by unwinding; once set, the
    // node owns the link and must go back to the engine.
    Node* node = nullptr;
    try {
        const NanoSeconds nodeTime = linkEventTime(*path, time);
        std::unique_ptr<Link> link = createOutgoingLink(*path, linkId);
        // No link means no node, but the call still counts as handled, and nothing is written to
        // the output.
        if (!link) return true;
        link->setOwned(true);
        // Moving the pointer changes the owner, not the address, so this reference stays valid
        // after the node has taken over the link.
        const Link& written = *link;
        node = makeLinkNode(async, linkSensor, nodeTime, std::move(link));
        Node* current = path->getCurrentNode();
        if (engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
            KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG,
                          "createAddSerializeLink: %s, linkSensorId(%d), depth(%d) %s %s %s", path->toString().c_str(),
                          linkSensor, current == nullptr ? 0 : current->getDepth() + 1, async ? "ASYNC" : "SYNC",
                          Correlation::describeLink(written).c_str(), externalTimesText(time, -1).c_str());
        }
        // The node is not shared yet: its link is read without its lock.
        if (out != nullptr) Link::serialize(written, *out);
        // Comes after the log line and the writing of the forms, because adding the node makes it
        // part of the path, where others can reach its link.
        path->addNonMethodNode(engine_, *node, 0, current);
    } catch (const std::exception&) {
        // Not added: the node goes back with its link.
        if (node != nullptr) engine_.releaseNode(node);
        // The missing node is recorded on the path. From then on createLink refuses new links for
        // it, because its skipped node count is no longer zero.
        path->addSkippedNode();
    }
    return true;
}

// Every condition must hold: the setting is on, the sub-path is a candidate, it has an incoming
// link, and the current node is at depth 0. A current node at depth 1 or more, or none at all,
// makes the caller create a new link.
bool LinkOperations::reuseParentLink(SubPath& path, LinkSerializeRequest& out) {
    if (!engine_.getSettings().enableAsyncSubPathAggregation || !path.isAsyncAggregationCandidate()) return false;
    const Link* parent = path.getIncomingLink();
    const Node* current = path.getCurrentNode();
    if (parent == nullptr || current == nullptr || current->getDepth() != 0) return false;
    try {
        // Written before the aggregation key is set, so a parent link that cannot be written
        // leaves the sub-path without a key and the caller goes on with a link of its own.
        if (!Link::serialize(*parent, out)) return false;
    } catch (const std::exception&) {
        // The call makes a link of its own instead.
        return false;
    }
    // Sub-paths that hand on the same parent link are merged into one before sending.
    path.setAggregationKey(parent->getLinkIdOfTag());
    if (engine_.isDebug(CorrelationDebugLogFlags::ASYNC_SUB_PATH_AGGREGATION)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "createAddSerializeLink: %s, will return parentLink %s",
                      path.toString().c_str(), Correlation::describeLink(*parent).c_str());
    }
    return true;
}

// A disabled engine returns true with the output left as it was, so true alone does not promise a
// text.
bool LinkOperations::linkToString(HLink handle, util::HashableString& out) {
    if (engine_.getStartupConfig().disablePathCreation) return true;
    if (handle == 0) return false;
    try {
        if (handle == IGNORED_LINK) {
            std::unique_ptr<Link> ignored = createIgnoredLink();
            if (ignored) ignored->toString(out);
            return true;
        }
        // Only the owning thread uses its current link, so the text can be written without the
        // table's lock.
        const Link* own = threadLink(handle);
        if (own != nullptr) {
            own->toString(out);
            if (engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "linkToString from TLS: HLink(0x%016" PRIx64 ") %s",
                              handle.value, Correlation::describeLink(*own).c_str());
            }
            return true;
        }
        // The text is written inside the callback, while the link cannot be taken from the table.
        if (table_.withLink(handle, [&out](Link& link) { link.toString(out); })) {
            if (engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                // The log line uses the text already produced and not the link, which may be gone
                // by now. The text is escaped and cut to the logged length because it can hold
                // data received from outside.
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "linkToString: HLink(0x%016" PRIx64 ") %s", handle.value,
                              util::escapedForLog(out.text(), Correlation::LOGGED_LINK_LENGTH).c_str());
            }
            return true;
        }
    } catch (const std::exception&) {
        // A form that cannot be written is no form.
    }
    // Reached for a stale handle and also after an exception. Assigning an empty text with an
    // invalid CCSID discards whatever a failed conversion may have left behind.
    out = util::HashableString(std::string(), util::ccsid::CCSID_INVALID);
    if (engine_.mayWarn()) {
        log_.logf(util::Log::LOG_WARNING,
                  "linkToString: HLink(0x%016" PRIx64
                  ") access not valid, might be already deleted or owned by path/node.",
                  handle.value);
    }
    return false;
}

// The length is cleared before any check, so every early return of null comes with a length of 0.
// On success the caller owns the bytes and releases them with delete[].
uint8_t* LinkOperations::linkToBlob(HLink handle, int32_t& length) {
    length = 0;
    if (engine_.getStartupConfig().disablePathCreation || handle == 0) return nullptr;
    try {
        if (handle == IGNORED_LINK) {
            std::unique_ptr<Link> ignored = createIgnoredLink();
            return ignored ? ignored->toBlob(length) : nullptr;
        }
        const Link* own = threadLink(handle);
        if (own != nullptr) {
            if (engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "linkToBlob from TLS: HLink(0x%016" PRIx64 ") %s",
                              handle.value, Correlation::describeLink(*own).c_str());
            }
            return own->toBlob(length);
        }
        uint8_t* bytes = nullptr;
        std::string text;
        const bool debug = engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION);
        // Bytes and description are both taken inside the callback, while the link cannot leave
        // the table. Logging waits until the callback has returned.
        const bool found = table_.withLink(handle, [&](Link& link) {
            bytes = link.toBlob(length);
            if (debug) text = Correlation::describeLink(link);
        });
        if (found) {
            if (!text.empty()) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "linkToBlob: HLink(0x%016" PRIx64 ") %s", handle.value,
                              text.c_str());
            }
            return bytes;
        }
    } catch (const std::exception&) {
        // toBlob() is handed the length directly and may have set it before the exception, so it
        // is cleared again to match the null result.
        length = 0;
        return nullptr;
    }
    KESTROVA_LOGF(&log_, util::Log::LOG_WARNING,
                  "linkToBlob: HLink(0x%016" PRIx64
                  ") access not valid,  might be already deleted or owned by path/node.",
                  handle.value);
    return nullptr;
}

// A link marked ignored is not stored: it is freed on return and the caller gets the shared
// IGNORED_LINK handle, whatever the mode. Other links go to registerLink.
HLink LinkOperations::registerParsedLink(const char* caller, int mode, std::unique_ptr<Link> link) {
    if (!link) return 0;
    if (link->isIgnored()) {
        if (engine_.isDebug(CorrelationDebugLogFlags::SAMPLING)) {
            KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "%s IGNORED_LINK : %s", caller,
                          Correlation::describeLink(*link).c_str());
        }
        return IGNORED_LINK;
    }
    return registerLink(caller, mode, std::move(link));
}

// Failures of the silent cluster return before the throttle, so they are not counted either.
void LinkOperations::reportParseFailure(bool blob, const char* caller, const char* error, const char* input) {
    const int32_t cluster = clusterIds_.getClusterID();
    if (cluster == SILENT_CLUSTER) return;
    uint64_t failures;
    {
        // The lock covers only the throttle check and the reading of its count. Escaping and
        // logging run after it is released, so threads with failing input do not wait for each
        // other's log output.
        util::LockGuard guard(parseFailureLock_);
        util::OccurrenceThrottle& limiter = blob ? blobParseFailures_ : stringParseFailures_;
        if (!limiter.check(false)) return;
        failures = limiter.getLastCount();
    }
    if (!log_.isEnabled(util::Log::LOG_WARNING)) return;
    const std::string errorText = util::escapedForLog(error, std::strlen(error), Correlation::LOGGED_LINK_LENGTH);
    // There is no input text for bytes, which are not printable. It can also be null for a trace
    // context whose first text is missing while another one is present, and strlen must not see it
    // then.
    if (input == nullptr) {
        log_.logf(util::Log::LOG_WARNING, "%s failed %lu time(s). Last API-Call: %s", caller,
                  static_cast<unsigned long>(failures), errorText.c_str());
    } else {
        log_.logf(util::Log::LOG_WARNING, "%s failed %lu time(s). Last API-Call: %s : %s", caller,
                  static_cast<unsigned long>(failures), errorText.c_str(),
                  util::escapedForLog(input, std::strlen(input), Correlation::LOGGED_LINK_LENGTH).c_str());
    }
}

HLink LinkOperations::deserializeLinkFromString(const LinkStringInput& input, int mode) {
    if (engine_.getStartupConfig().disablePathCreation) return IGNORED_LINK;
    const auto empty = [](const char* text) { return text == nullptr || *text == '\0'; };
    // A trace context is rejected only when all three texts are empty. A plain link needs its
    // first text, whatever the others hold.
    const bool noInput =
        input.traceContext ? empty(input.first) && empty(input.second) && empty(input.third) : empty(input.first);
    if (noInput) {
        if (engine_.mayWarn()) log_.logf(util::Log::LOG_WARNING, "Empty string(s) used for deserializeLinkFromString");
        return 0;
    }
    std::unique_ptr<Link> link;
    try {
        LinkTextInput text;
        if (input.traceContext) {
            // The first text is the traceparent, the second the tracestate.
            text.traceParent = input.first;
            text.traceState = input.second;
            text.isTraceContext = true;
            // This format is parsed by its own function, so classic mode plays no part here,
            // unlike for plain link texts below.
            link = Link::fromTraceContext(secondId_, clusterIds_.getClusterID(), text);
        } else {
            text.link = input.first;
            link = Link::fromString(engine_.isClassicLinkMode(), secondId_, clusterIds_.getClusterID(), text);
        }
    } catch (const util::BaseException& error) {
        // Two handlers are needed because the texts come from different calls: getMessage() here
        // and what() below. Both report to the throttle for texts and return 0.
        reportParseFailure(false, "deserializeLinkFromString", error.getMessage().c_str(), input.first);
        return 0;
    } catch (const std::exception& error) {
        reportParseFailure(false, "deserializeLinkFromString", error.what(), input.first);
        return 0;
    }
    return registerParsedLink("deserializeLinkFromString", mode, std::move(link));
}

HLink LinkOperations::deserializeLinkFromBlob(const LinkBlobInput& input, int mode) {
    if (engine_.getStartupConfig().disablePathCreation) return IGNORED_LINK;
    // Checked before any read: a negative or too large start position gives no
    // bytes (the difference is taken in 64 bits so that it cannot wrap).
    const int64_t effective = static_cast<int64_t>(input.length) - input.start;
    // For a length of 10 and a start of 4, six bytes remain and are parsed. A start of 10 leaves 0
    // and a start of 12 leaves -2, and both are refused, as is a negative start, which would read
    // before the buffer.
    if (input.data == nullptr || input.start < 0 || effective <= 0) {
        if (engine_.mayWarn()) {
            log_.logf(util::Log::LOG_WARNING,
                      "Wrong parameters used for deserializeLinkFromBlob Ptr(%pp) EffectiveLen(%d)",
                      static_cast<const void*>(input.data), static_cast<int>(effective));
        }
        return 0;
    }
    const uint8_t* bytes = input.data + input.start;
    // Narrowing back is harmless after the check above: the start is not negative, so the value is
    // between 1 and the given length.
    const int32_t length = static_cast<int32_t>(effective);
    std::unique_ptr<Link> link;
    try {
        // Custom links are chosen by the caller's flag and type. They get neither the second id
        // nor the cluster id, and classic mode does not affect them.
        if (input.customLink) {
            link = CustomLink::fromBlob(input.customLinkType, bytes, length);
        } else {
            link = Link::fromBlob(engine_.isClassicLinkMode(), secondId_, clusterIds_.getClusterID(), bytes, length);
        }
    } catch (const util::BaseException& error) {
        // A null input keeps the raw bytes out of the log. Only the error text is reported, under
        // the throttle for bytes.
        reportParseFailure(true, "deserializeLinkFromBlob", error.getMessage().c_str(), nullptr);
        return 0;
    } catch (const std::exception& error) {
        reportParseFailure(true, "deserializeLinkFromBlob", error.what(), nullptr);
        return 0;
    }
    return registerParsedLink("deserializeLinkFromBlob", mode, std::move(link));
}

// A result of 0 covers both a link without a server id and all failures, so callers cannot tell
// them apart.
int32_t LinkOperations::getServerId(HTessline handle, HLink linkHandle) {
    if (engine_.getStartupConfig().disablePathCreation || isNoLink(linkHandle) || isIgnoredPathHandle(handle)) return 0;
    SubPathAccess access(false);
    // The path is optional: a handle of 0 skips this check and only the link counts. A path handle
    // that is given must still be accessible, otherwise no id is returned.
    if (handle != 0 && engine_.accessSubPath(handle, access, "getServerId", true) == nullptr) return 0;
    try {
        const Link* own = threadLink(linkHandle);
        if (own != nullptr) return own->hasServerId() ? own->getServerId() : 0;
        int32_t serverId = 0;
        // The result is discarded on purpose: for a stale handle the callback does not run and the
        // id stays 0, which is the right answer.
        static_cast<void>(table_.withLink(linkHandle, [&serverId](Link& link) {
            if (link.hasServerId()) serverId = link.getServerId();
        }));
        return serverId;
    } catch (const std::exception&) {
        return 0;
    }
}

// Returns what this call deleted, while the log reports the sum since the last report. With
// refreshClock false, ages are measured against the coarse clock as it stands, so the caller
// should have refreshed it recently.
uint32_t LinkOperations::purgeUnownedLinks(uint32_t ageLimitMillis, bool refreshClock) {
    if (refreshClock) refreshCoarseClock();
    const uint32_t now = getCoarseClock();
    const uint32_t deleted = table_.purgeUnowned(now, ageLimitMillis);
    uint32_t& purged = purgedLinks_;
    purged += deleted;
    // The throttle is asked only when there is something to report. If one purge deletes 3 links
    // while reports are held back and the next deletes 2, the next permitted report says 5, and
    // only then is the sum reset.
    if (purged != 0 && purgeReport_.check(false)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "Deserialized but not owned Links detected. Deleted %u Links.",
                      purged);
        purged = 0;
    }
    return deleted;
}

// Allocation does not throw, so running out of memory shows up as null, and registerLink then
// returns 0.
SubPathTls* LinkOperations::getThreadRecord() {
    SubPathTls* record = findThreadRecord();
    if (record != nullptr) return record;
    record = new (std::nothrow) SubPathTls();
    if (record == nullptr) return nullptr;
    // If the record cannot be stored for the thread, nothing else would own it, so it is deleted
    // here.
    if (!threadRecords_->set(record)) {
        delete record;
        return nullptr;
    }
    return record;
}

// A link with a parsing error qualifies even when debugging is off, because logLinkCreated reports
// it as a warning.
bool LinkOperations::isLinkCreationLogged(const Link& link) const {
    return link.getParsingError() != nullptr || engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION);
}

// The parsing error decides the level: with one, a warning is written if mayWarn() allows it;
// without one, a debug line. The error text is escaped and shortened because it may quote received
// data.
void LinkOperations::logLinkCreated(const char* caller, const char* where, const std::string& description,
                                    const char* error, HLink handle) {
    if (error != nullptr) {
        if (engine_.mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "%s: %s, HLink(0x%016" PRIx64 ") created %s, ParsingError(%s)", caller,
                      description.c_str(), handle.value, where,
                      util::escapedForLog(error, std::strlen(error), Correlation::LOGGED_LINK_LENGTH).c_str());
        }
    } else if (engine_.isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "%s: %s, HLink(0x%016" PRIx64 ") created %s", caller,
                      description.c_str(), handle.value, where);
    }
}

// The coarse clock value stored with the link is the one purgeUnownedLinks later compares with its
// own time to find the link's age.
HLink LinkOperations::insertLink(std::unique_ptr<Link> link) {
    return table_.insert(std::move(link), getCoarseClock());
}

// The mode decides who owns the link afterwards: the table, the calling thread's record or the
// holder of the handle. Where 0 is returned, the link has been deleted and the caller must not
// expect to use it.
HLink LinkOperations::registerLink(const char* caller, int mode, std::unique_ptr<Link> link) {
    if (!link) return 0;
    switch (mode) {
        case LINK_TABLE: {
            // Decided before the insertion: afterwards another thread may take the link.
            const bool logged = isLinkCreationLogged(*link);
            const HLink handle = insertLink(std::move(link));
            if (handle != 0 && logged) {
                // Read under the table's lock: another thread may take the link meanwhile.
                std::string description;
                std::string error;
                bool failed = false;
                // When the link is no longer found, another thread has already taken it. The log
                // line is then dropped, but the handle is still returned, since the registration
                // itself succeeded.
                const bool found = table_.withLink(handle, [&](Link& registered) {
                    description = Correlation::describeLink(registered);
                    failed = registered.getParsingError() != nullptr;
                    if (failed) error = registered.getParsingError();
                });
                if (found) {
                    logLinkCreated(caller, "LinkAccessor", description, failed ? error.c_str() : nullptr, handle);
                }
            }
            return handle;
        }
        case LINK_THREAD_LOCAL: {
            SubPathTls* record = getThreadRecord();
            // Without a record there is no place for the link; the parameter still owns it and
            // deletes it on return.
            if (record == nullptr) return 0;
            link->setCreationTime(getCoarseClock());
            // The handle is the link's address. Moving the pointer into the record does not move
            // the link, so the handle stays valid as long as the link is the thread's current one.
            const HLink handle = HLink::ofAddress(link.get());
            // A thread holds a single current link. The warning names the old one and must be
            // written before the assignment below deletes it, because its address is read from the
            // record.
            if (record->currentLink) {
                if (engine_.mayWarn()) {
                    log_.logf(util::Log::LOG_WARNING,
                              "%s: %s, HLink(0x%016" PRIx64 ") created on TLS, but deleting HLink(0x%016" PRIx64
                              ") from TLS",
                              caller, Correlation::describeLink(*link).c_str(), handle.value,
                              HLink::ofAddress(record->currentLink.get()).value);
                }
            }
            // Deletes the previous current link, if there was one. Its handle then no longer
            // matches in threadLink().
            record->currentLink = std::move(link);
            const Link& current = *record->currentLink;
            if (isLinkCreationLogged(current)) {
                logLinkCreated(caller, "TLS", Correlation::describeLink(current), current.getParsingError(), handle);
            }
            return handle;
        }
        case LINK_DIRECT: {
            // The handle is the link's address: its holder owns the link from here on.
            Link* direct = link.release();
            direct->setCreationTime(getCoarseClock());
            const HLink handle = HLink::ofAddress(direct);
            if (isLinkCreationLogged(*direct)) {
                logLinkCreated(caller, "", Correlation::describeLink(*direct), direct->getParsingError(), handle);
            }
            return handle;
        }
        default:
            // An unknown mode stores nothing, and the link is deleted when the parameter goes out
            // of scope.
            return 0;
    }
}

// The handle is only compared with the address of the current link and never followed as a
// pointer, so a stale or foreign handle simply gives null. The returned pointer is valid until the
// thread's current link is replaced or reset.
Link* LinkOperations::threadLink(HLink handle) {
    SubPathTls* record = findThreadRecord();
    if (record != nullptr && record->currentLink && handle == HLink::ofAddress(record->currentLink.get())) {
        return record->currentLink.get();
    }
    return nullptr;
}

// The three special handles name no stored link, so there is nothing to delete for them.
void LinkOperations::updateLinkTls(HLink handle) {
    if (handle == 0 || handle == IGNORED_LINK || handle == IGNORED_ROOTPATH_NOLINK) return;
    SubPathTls* record = findThreadRecord();
    if (record != nullptr && record->currentLink && handle == HLink::ofAddress(record->currentLink.get())) {
        record->currentLink.reset();
        return;
    }
    // Taking the link out first means it is destroyed by this thread after the table has given it
    // up. A stale handle gives a null pointer, and resetting that does nothing.
    table_.take(handle).reset();
}

}  // namespace correlation
