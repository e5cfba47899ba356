// The engine's link calls: links made for outgoing calls, their link nodes,
// their forms, received links and the purge of those no path took.
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <memory>

#include "agent/communication/IClusterIdProvider.h"
#include "correlation/CoarseClock.h"
#include "correlation/Correlation.h"
#include "correlation/CorrelationState.h"
#include "correlation/DiagnosticTexts.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Link.h"
#include "correlation/Node.h"
#include "correlation/PathStatistics.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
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

// Both values stand for the absence of a stored link: 0 is the failed or missing handle,
// IGNORED_LINK the constant handed out when nothing is traced. Neither may be looked up in the
// link store.
bool isNoLink(HLink link) { return link == 0 || link == IGNORED_LINK; }

}  // namespace

// Counts without logging, so the callers add their own warning under mayWarn() and the counter
// also covers the accesses whose warning was held back.
void Correlation::countInvalidAccess() { incrementWord(statistics(), PathStatistics::WARNING_PATH_HANDLE_NOT_VALID); }

// Builds the object behind the IGNORED_LINK handle, which has no entry in the link store. The
// callers that need a written form make one on demand, write it and free it. Ownership passes to
// the caller. The tests run in order of precedence: classic mode wins over the V3 setting, V3 over
// custom tracing, and VemorLink is what remains when none of them holds.
Link* Correlation::createIgnoredLink() {
    const CorrelationRuntimeConfig::Settings& settings = getSettings();
    const LinkProperties properties{2, 3, 1, clusterIds_.getClusterID(), secondId_};
    Link* link;
    if (isClassicLinkMode()) {
        const LinkProperties classic{0, 3, defaultAgentId_, clusterIds_.getClusterID(), -1};
        link = OrdwinLink::createOutgoing(classic, 0, true, nullptr);
    } else if (settings.enableVemorV3Link) {
        link = VemorV3Link::createOutgoing(properties, IGNORED_LINK_WORD, 5);
    } else if (settings.enableCustomTracing) {
        link = VemorV4Link::createOutgoing(properties, IGNORED_LINK_WORD, 5, nullptr);
    } else {
        link = VemorLink::createOutgoing(properties, IGNORED_LINK_WORD);
    }
    if (isDebug(CorrelationDebugLogFlags::SAMPLING)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "createIgnoredLink: %s", describeLink(*link).c_str());
    }
    return link;
}

// At most one simulation runs even if several settings are on: the custom link is tried first,
// then the foreign link, then the mobile tag. The result is null when none is enabled, so a caller
// has to expect that.
Link* Correlation::createSimulatedLink() {
    const CorrelationRuntimeConfig::Settings& settings = getSettings();
    if (settings.enableSimulatingCustomLinkOnRootPaths) return simulateCustomLink();
    if (settings.enableSimulatingForeignLinkOnRootPaths) return simulateForeignLink(isClassicLinkMode());
    if (settings.enableSimulatingMobileTagsOnRootPaths) return simulateMobileTag();
    return nullptr;
}

// Gives the event's time in nanoseconds relative to the start of the path. Ticks of -1 mean that
// the caller has no time of its own and the provider's present time is used. The result is
// computed from the ticks read back from the path, so it agrees with what the path has recorded.
// With a start at 1000 and a last event at 1500, it is the length of 500 ticks.
NanoSeconds Correlation::linkEventTime(SubPath& path, Ticks ticks) {
    path.advanceLastEventTicks(ticks != -1 ? ticks : timeProvider_->now());
    // A path that has already skipped nodes is not touched here. For the others the coarse clock
    // is refreshed first, so that the path is stamped with a current value and not with that of an
    // earlier event.
    if (path.getSkippedNodeCount() == 0) {
        refreshCoarseClock();
        path.touch(getCoarseClock());
    }
    return timeProvider_->ticksToNanos(path.getLastEventTicks() - path.getStartTicks());
}

// Takes the link by value: if getting a node throws, the link is still held by the parameter and
// freed with it. The node that comes back is complete but not part of a tree yet. The caller must
// add it with addNonMethodNode or give it back with releaseNode.
Node* Correlation::makeLinkNode(bool async, SensorId linkSensor, NanoSeconds time, std::unique_ptr<Link> link) {
    Node* node = takeNode();
    node->setType(Node::LinkNode);
    node->setEntryTime(time);
    node->setSerialNo(0);
    node->setLinkSensorId(linkSensor);
    // From here the node owns the link. The second argument is the reverse of async, so true
    // stands for a synchronous call.
    node->setLink(link.release(), !async);
    // No exit event follows for a link node, so it is closed as soon as it is made. Its serial
    // number of 0 likewise comes from no caller.
    node->setExited(true);
    node->setStateMarks(Node::STATE_CONTENT_CHANGED);
    return node;
}

// Makes a link without a node. The link goes into the store under a new handle, and the path
// remembers that handle as pending until addLink turns it into a node or the pending links are
// released. IGNORED_LINK is returned when nothing is to be traced, 0 when no link could be made.
HLink Correlation::createLink(HTessline handle, int32_t linkId) {
    if (startupConfig_.disablePathCreation || isIgnoredPathHandle(handle)) return IGNORED_LINK;
    SubPathAccess access(false);
    SubPath* path = accessSubPath(handle, access, "createLink", true);
    if (path == nullptr) {
        countInvalidAccess();
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "createLink: HTessline(0x%016" PRIx64 ") access not valid",
                      static_cast<uint64_t>(handle));
        }
        return 0;
    }
    if (path->isIgnored()) return IGNORED_LINK;
    // An ended path can take no further node, and a path that has skipped nodes is truncated, so
    // neither gets a new link that would wait for one.
    if (path->isEnded() || path->getSkippedNodeCount() != 0) return 0;
    std::unique_ptr<Link> link;
    try {
        link.reset(isClassicLinkMode() ? path->createOrdwinLink(*this, linkId) : path->createVemorLink(*this, linkId));
    } catch (const std::exception&) {
        return 0;
    }
    if (!link) return 0;
    // Set while this method still holds the link, before the store gets it: the periodic purge
    // asks the store for links that are not owned.
    link->setOwned(true);
    // The description is taken before the link is released to the store, because afterwards the
    // object no longer belongs to this method. An empty text also serves as the sign that debug
    // logging is off.
    const std::string text = isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) ? describeLink(*link) : std::string();
    const HLink linkHandle = insertLink(link.release());
    if (linkHandle == 0) return 0;
    // Noted after the insert has succeeded, so the path does not hold a handle of 0. This entry is
    // what lets releasePendingLinks find a link that addLink did not claim.
    path->addPendingLink(linkHandle);
    if (!text.empty()) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "createLink: %s, %s, HLink(0x%016" PRIx64 ") created.",
                      path->toString().c_str(), text.c_str(), linkHandle.value);
    }
    return linkHandle;
}

// Clones a link and stores the copy under a handle of its own; the original stays where it is. The
// link kept for the calling thread is tried first, then the shared store.
HLink Correlation::duplicateLink(HLink handle) {
    if (handle == IGNORED_LINK || startupConfig_.disablePathCreation) return IGNORED_LINK;
    std::unique_ptr<Link> copy;
    // Kept apart from the copy because the two outcomes differ: an unknown handle is worth a
    // warning, while a link that was found but gave no clone ends quietly with 0.
    bool found = false;
    try {
        const Link* own = threadLink(handle);
        if (own != nullptr) {
            found = true;
            copy.reset(own->clone());
        } else {
            // The clone is made inside the callback, since the store lends its link just for the
            // length of that call. A pointer kept for later could outlive the link.
            found = links_.withLink(handle, [&copy](Link& link) { copy.reset(link.clone()); });
        }
    } catch (const std::exception&) {
        return 0;
    }
    if (!found) {
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING,
                      "duplicateLink: HLink(0x%016" PRIx64
                      ") access not valid, might be already deleted or owned by path/node.",
                      handle.value);
        }
        return 0;
    }
    if (!copy) return 0;
    const std::string text = isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) ? describeLink(*copy) : std::string();
    const HLink copyHandle = insertLink(copy.release());
    if (copyHandle != 0 && !text.empty()) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG,
                      "duplicateLink: %s, HLink(0x%016" PRIx64 ") created, using HLink(0x%016" PRIx64 ")", text.c_str(),
                      copyHandle.value, handle.value);
    }
    return copyHandle;
}

// Turns a link handle into a link node below the current node of the path. Ignored paths and
// ignored links count as success, because there is nothing to record. Once the link has been taken
// from its handle, it belongs to this method and then to the node, so the handle cannot be used a
// second time.
bool Correlation::addLink(HTessline handle, bool async, SensorId linkSensor, Ticks time, HLink linkHandle) {
    if (handle == 0) return false;
    if (isIgnoredPathHandle(handle) || startupConfig_.disablePathCreation) return true;
    if (linkHandle == IGNORED_LINK) return true;
    SubPathAccess access(false);
    SubPath* path = accessSubPath(handle, access, "addLink", true);
    if (path == nullptr) {
        if (linkHandle != 0) {
            countInvalidAccess();
            if (mayWarn()) {
                log_.logf(util::Log::LOG_WARNING,
                          "addLink: HTessline(0x%016" PRIx64
                          ") not existing or ended/timedout, linkSensorId(%d), "
                          "HLink(0x%016" PRIx64 ") will be deleted",
                          static_cast<uint64_t>(handle), linkSensor, linkHandle.value);
            }
            updateLinkTls(linkHandle);
        }
        return false;
    }
    // At the node limit no node will follow that could carry the pending links or the attachments
    // collected for the next node, so the path lets go of both.
    if (!path->checkNodeLimits(*this)) {
        path->releasePendingLinks(*this);
        path->releaseNextNodeAttachments();
        return false;
    }
    // Done before the link is looked up, so the path's last event moves forward even if the handle
    // turns out to be unknown.
    const NanoSeconds nodeTime = linkEventTime(*path, time);
    // Takes the link out under this handle and holds it in a unique_ptr, so the returns below free
    // it unless it has moved into the node.
    std::unique_ptr<Link> link(takeLink(linkHandle));
    if (!link) {
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "addLink: %s exists but HLink(%" PRIx64 ") does not exist.",
                      path->toString().c_str(), linkHandle.value);
        }
        (void)path->removePendingLink(linkHandle);
        return false;
    }
    (void)path->removePendingLink(linkHandle);
    // Described now because the link is moved into the node a few lines later and the local
    // pointer is empty from then on.
    const std::string text = isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) ? describeLink(*link) : std::string();
    Node* node;
    try {
        node = makeLinkNode(async, linkSensor, nodeTime, std::move(link));
    } catch (const std::exception&) {
        // No node: the link taken over is freed with it, and the path counts as truncated.
        path->addSkippedNode();
        return true;
    }
    Node* current = path->getCurrentNode();
    if (!text.empty()) {
        // The depth shown is the one the link node will have: 0 without a current node, otherwise
        // one below it, so a current depth of 2 is logged as 3.
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "addLink: %s, linkSensorId(%d), depth(%d) %s %s %s",
                      path->toString().c_str(), linkSensor, current == nullptr ? 0 : current->getDepth() + 1,
                      async ? "ASYNC" : "SYNC", text.c_str(), externalTimesText(time, -1).c_str());
    }
    path->addNonMethodNode(*this, *node, 0, current);
    return true;
}

// Does the work of createLink and addLink in one step and writes the link's form to the request.
// The link goes straight into its node, so it needs no handle, store entry or pending mark. When
// out is null the node is still made and just the writing is left out.
bool Correlation::createAddSerializeLink(HTessline handle, bool async, SensorId linkSensor, Ticks time, int32_t linkId,
                                         LinkSerializeRequest* out) {
    if (startupConfig_.disablePathCreation) return true;
    if (isIgnoredPathHandle(handle)) {
        if (out == nullptr) return true;
        try {
            // The caller still gets a form to send for an ignored path. It is written from a
            // temporary link, and no node is made for it.
            std::unique_ptr<Link> ignored(createIgnoredLink());
            return ignored && Link::serialize(*ignored, *out);
        } catch (const std::exception&) {
            return false;
        }
    }
    SubPathAccess access(false);
    SubPath* path = accessSubPath(handle, access, "createAddSerializeLink", true);
    if (path == nullptr) {
        countInvalidAccess();
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING,
                      "createAddSerializeLink: HTessline(0x%016" PRIx64
                      ") not existing or ended/timedout, linkSensorId(%d)",
                      static_cast<uint64_t>(handle), linkSensor);
        }
        return false;
    }
    // Done here as well as in linkEventTime, because the route that reuses the parent link returns
    // before that method is reached.
    if (path->getSkippedNodeCount() == 0) {
        refreshCoarseClock();
        path->touch(getCoarseClock());
    }
    // Tried before the node limit, as reuse adds no node. It needs a request to write to and a
    // synchronous call; in other cases the path makes its own link below.
    if (out != nullptr && !async && reuseParentLink(*path, *out)) return true;
    if (!path->checkNodeLimits(*this)) {
        path->releasePendingLinks(*this);
        path->releaseNextNodeAttachments();
        return false;
    }
    // Declared outside the try block so that the handler can tell whether a node, and with it the
    // link, has to be given back.
    Node* node = nullptr;
    try {
        const NanoSeconds nodeTime = linkEventTime(*path, time);
        std::unique_ptr<Link> link(isClassicLinkMode() ? path->createOrdwinLink(*this, linkId)
                                                       : path->createVemorLink(*this, linkId));
        if (!link) return true;
        link->setOwned(true);
        // This reference stays usable after the move below: the move hands over the pointer, while
        // the link object itself stays in place and is kept alive by the node.
        const Link& written = *link;
        node = makeLinkNode(async, linkSensor, nodeTime, std::move(link));
        Node* current = path->getCurrentNode();
        if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
            KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG,
                          "createAddSerializeLink: %s, linkSensorId(%d), depth(%d) %s %s %s", path->toString().c_str(),
                          linkSensor, current == nullptr ? 0 : current->getDepth() + 1, async ? "ASYNC" : "SYNC",
                          describeLink(written).c_str(), externalTimesText(time, -1).c_str());
        }
        // The node is not shared yet: its link is read without its lock.
        if (out != nullptr) Link::serialize(written, *out);
        path->addNonMethodNode(*this, *node, 0, current);
    } catch (const std::exception&) {
        // Not added: the node goes back with its link.
        if (node != nullptr) releaseNode(node);
        path->addSkippedNode();
    }
    return true;
}

// Answers an outgoing call with the link the path itself came in on, so that no new link or node
// is needed. False means that the conditions do not hold or the writing failed, and the caller
// then goes on to make a link of its own.
bool Correlation::reuseParentLink(SubPath& path, LinkSerializeRequest& out) {
    if (!getSettings().enableAsyncSubPathAggregation || !path.isAsyncAggregationCandidate()) return false;
    const Link* parent = path.getIncomingLink();
    const Node* current = path.getCurrentNode();
    // The outermost node, at depth 0, is the one that may pass the parent link on. From depth 1
    // downwards the call gets its own link.
    if (parent == nullptr || current == nullptr || current->getDepth() != 0) return false;
    try {
        // Written before the aggregation key is set, so a failure here leaves the path as it was.
        if (!Link::serialize(*parent, out)) return false;
    } catch (const std::exception&) {
        // The call makes a link of its own instead.
        return false;
    }
    // Sub-paths that hand on the same parent link are merged into one before sending.
    path.setAggregationKey(parent->getLinkIdOfTag());
    if (isDebug(CorrelationDebugLogFlags::ASYNC_SUB_PATH_AGGREGATION)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "createAddSerializeLink: %s, will return parentLink %s",
                      path.toString().c_str(), describeLink(*parent).c_str());
    }
    return true;
}

// Looks for the link in the thread's own slot and then in the store, and writes its text form to
// out. With path creation disabled it reports success and leaves out as the caller passed it.
bool Correlation::linkToString(HLink handle, util::HashableString& out) {
    if (startupConfig_.disablePathCreation) return true;
    if (handle == 0) return false;
    try {
        if (handle == IGNORED_LINK) {
            std::unique_ptr<Link> ignored(createIgnoredLink());
            if (ignored) ignored->toString(out);
            return true;
        }
        const Link* own = threadLink(handle);
        if (own != nullptr) {
            own->toString(out);
            if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "linkToString from TLS: HLink(0x%016" PRIx64 ") %s",
                              handle.value, describeLink(*own).c_str());
            }
            return true;
        }
        // The text is written while the store lends the link. The log line below therefore uses
        // the finished text in out and does not go back to the link.
        if (links_.withLink(handle, [&out](Link& link) { link.toString(out); })) {
            if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "linkToString: HLink(0x%016" PRIx64 ") %s", handle.value,
                              util::escapedForLog(out.text(), LOGGED_LINK_LENGTH).c_str());
            }
            return true;
        }
    } catch (const std::exception&) {
        // A form that cannot be written is no form.
    }
    // Reached for an unknown handle and after an exception. The output is replaced so that a
    // half-written text cannot reach the caller as a link.
    out = util::HashableString(std::string(), util::ccsid::CCSID_INVALID);
    if (mayWarn()) {
        log_.logf(util::Log::LOG_WARNING,
                  "linkToString: HLink(0x%016" PRIx64
                  ") access not valid, might be already deleted or owned by path/node.",
                  handle.value);
    }
    return false;
}

// The length is set to 0 first, so the early null results come with a matching length. The search
// order is that of linkToString.
uint8_t* Correlation::linkToBlob(HLink handle, int32_t& length) {
    length = 0;
    if (startupConfig_.disablePathCreation || handle == 0) return nullptr;
    try {
        if (handle == IGNORED_LINK) {
            std::unique_ptr<Link> ignored(createIgnoredLink());
            return ignored ? ignored->toBlob(length) : nullptr;
        }
        const Link* own = threadLink(handle);
        if (own != nullptr) {
            if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION)) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "linkToBlob from TLS: HLink(0x%016" PRIx64 ") %s",
                              handle.value, describeLink(*own).c_str());
            }
            return own->toBlob(length);
        }
        uint8_t* bytes = nullptr;
        std::string text;
        const bool debug = isDebug(CorrelationDebugLogFlags::PATH_CORRELATION);
        const bool found = links_.withLink(handle, [&](Link& link) {
            bytes = link.toBlob(length);
            // The description is collected here because the link is not available after the
            // callback; the logging itself waits until the store has returned.
            if (debug) text = describeLink(link);
        });
        if (found) {
            if (!text.empty()) {
                KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "linkToBlob: HLink(0x%016" PRIx64 ") %s", handle.value,
                              text.c_str());
            }
            return bytes;
        }
    } catch (const std::exception&) {
        // toBlob may have set the length before it threw, and a null result must not carry a
        // length other than 0.
        length = 0;
        return nullptr;
    }
    KESTROVA_LOGF(&log_, util::Log::LOG_WARNING,
                  "linkToBlob: HLink(0x%016" PRIx64
                  ") access not valid,  might be already deleted or owned by path/node.",
                  handle.value);
    return nullptr;
}

// Common end of both deserialize calls. A parsed link that is marked ignored is freed here and
// replaced by the constant handle, so it takes no place in the store. Other links pass to
// registerLink along with the mode.
HLink Correlation::registerParsedLink(const char* caller, int mode, std::unique_ptr<Link> link) {
    if (!link) return 0;
    if (link->isIgnored()) {
        if (isDebug(CorrelationDebugLogFlags::SAMPLING)) {
            KESTROVA_LOGF(&log_, util::Log::LOG_DEBUG, "%s IGNORED_LINK : %s", caller, describeLink(*link).c_str());
        }
        return IGNORED_LINK;
    }
    return registerLink(caller, mode, link.release());
}

// Logs a parse failure at a limited rate, with the number of failures so far. The input is null
// for blobs, and also for a trace context whose first text was null; the message then leaves it
// out. The error text must not be null, as its length is measured.
void Correlation::reportParseFailure(bool blob, const char* caller, const char* error, const char* input) {
    const int32_t cluster = clusterIds_.getClusterID();
    if (cluster == SILENT_CLUSTER) return;
    uint64_t failures;
    {
        // The lock covers the choice of limiter, its check and the reading of its count, which
        // belong together. The texts are built and logged after it is released. Strings and blobs
        // have separate limiters, so many failures of one kind do not hide the other.
        util::LockGuard guard(reportThrottles_.parseFailureLock);
        util::OccurrenceThrottle& limiter =
            blob ? reportThrottles_.blobParseFailures : reportThrottles_.stringParseFailures;
        if (!limiter.check(false)) return;
        failures = limiter.getLastCount();
    }
    if (!log_.isEnabled(util::Log::LOG_WARNING)) return;
    // Error and input can contain text that came from outside, so both are escaped and cut to
    // LOGGED_LINK_LENGTH before they go into the log.
    const std::string errorText = util::escapedForLog(error, std::strlen(error), LOGGED_LINK_LENGTH);
    if (input == nullptr) {
        log_.logf(util::Log::LOG_WARNING, "%s failed %lu time(s). Last API-Call: %s", caller,
                  static_cast<unsigned long>(failures), errorText.c_str());
    } else {
        log_.logf(util::Log::LOG_WARNING, "%s failed %lu time(s). Last API-Call: %s : %s", caller,
                  static_cast<unsigned long>(failures), errorText.c_str(),
                  util::escapedForLog(input, std::strlen(input), LOGGED_LINK_LENGTH).c_str());
    }
}

HLink Correlation::deserializeLinkFromString(const LinkStringInput& input, int mode) {
    if (startupConfig_.disablePathCreation) return IGNORED_LINK;
    const auto empty = [](const char* text) { return text == nullptr || *text == '\0'; };
    // A trace context counts as missing when its three texts are all null or empty; a plain link
    // has just its first text to go by.
    const bool noInput =
        input.traceContext ? empty(input.first) && empty(input.second) && empty(input.third) : empty(input.first);
    if (noInput) {
        if (mayWarn()) log_.logf(util::Log::LOG_WARNING, "Empty string(s) used for deserializeLinkFromString");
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
            link.reset(Link::fromTraceContext(secondId_, clusterIds_.getClusterID(), text));
        } else {
            text.link = input.first;
            link.reset(Link::fromString(isClassicLinkMode(), secondId_, clusterIds_.getClusterID(), text));
        }
    } catch (const util::BaseException& error) {
        reportParseFailure(false, "deserializeLinkFromString", error.getMessage().c_str(), input.first);
        return 0;
    } catch (const std::exception& error) {
        reportParseFailure(false, "deserializeLinkFromString", error.what(), input.first);
        return 0;
    }
    return registerParsedLink("deserializeLinkFromString", mode, std::move(link));
}

HLink Correlation::deserializeLinkFromBlob(const LinkBlobInput& input, int mode) {
    if (startupConfig_.disablePathCreation) return IGNORED_LINK;
    // Checked before any read: a negative or too large start position gives no
    // bytes (the difference is taken in 64 bits so that it cannot wrap).
    const int64_t effective = static_cast<int64_t>(input.length) - input.start;
    // With a length of 10 and a start of 4, the 6 bytes from index 4 to 9 are parsed. A start of
    // 10 leaves 0 bytes and is refused.
    if (input.data == nullptr || input.start < 0 || effective <= 0) {
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING,
                      "Wrong parameters used for deserializeLinkFromBlob Ptr(%pp) EffectiveLen(%d)",
                      static_cast<const void*>(input.data), static_cast<int>(effective));
        }
        return 0;
    }
    const uint8_t* bytes = input.data + input.start;
    // The cast loses nothing: the start is not negative, so the difference is at most the 32-bit
    // input length.
    const int32_t length = static_cast<int32_t>(effective);
    std::unique_ptr<Link> link;
    try {
        if (input.customLink) {
            link.reset(CustomLink::fromBlob(input.customLinkType, bytes, length));
        } else {
            link.reset(Link::fromBlob(isClassicLinkMode(), secondId_, clusterIds_.getClusterID(), bytes, length));
        }
    } catch (const util::BaseException& error) {
        reportParseFailure(true, "deserializeLinkFromBlob", error.getMessage().c_str(), nullptr);
        return 0;
    } catch (const std::exception& error) {
        reportParseFailure(true, "deserializeLinkFromBlob", error.what(), nullptr);
        return 0;
    }
    return registerParsedLink("deserializeLinkFromBlob", mode, std::move(link));
}

// Gives 0 when there is no server id, no link or no usable path, so a caller cannot tell these
// cases apart.
int32_t Correlation::getServerId(HTessline handle, HLink linkHandle) {
    if (startupConfig_.disablePathCreation || isNoLink(linkHandle) || isIgnoredPathHandle(handle)) return 0;
    SubPathAccess access(false);
    // A path handle of 0 is allowed and skips this check. Another handle must lead to an
    // accessible path, even though the id is read from the link alone.
    if (handle != 0 && accessSubPath(handle, access, "getServerId", true) == nullptr) return 0;
    try {
        const Link* own = threadLink(linkHandle);
        if (own != nullptr) return own->hasServerId() ? own->getServerId() : 0;
        int32_t serverId = 0;
        // The result can be dropped because an unknown handle leaves serverId at 0, which is the
        // answer for that case too.
        static_cast<void>(links_.withLink(linkHandle, [&serverId](Link& link) {
            if (link.hasServerId()) serverId = link.getServerId();
        }));
        return serverId;
    } catch (const std::exception&) {
        return 0;
    }
}

// Deletes links that were received but not taken by a path within the age limit. A caller that has
// just refreshed the coarse clock can pass false and spare the second refresh.
uint32_t Correlation::purgeUnownedLinks(uint32_t ageLimitMillis, bool refreshClock) {
    if (refreshClock) refreshCoarseClock();
    const uint32_t now = getCoarseClock();
    const uint32_t deleted = links_.purgeUnowned(now, ageLimitMillis);
    uint32_t& purged = reportThrottles_.purgedLinks;
    // The sum grows over several calls until the throttle lets a report through, and then starts
    // again at 0. If calls delete 3, 0 and 4 links and the third may report, the log says 7 while
    // that call returns 4.
    purged += deleted;
    if (purged != 0 && reportThrottles_.purgeReport.check(false)) {
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING, "Deserialized but not owned Links detected. Deleted %u Links.",
                      purged);
        purged = 0;
    }
    return deleted;
}

}  // namespace correlation
