/*
 * Completes the attachments of a sub-path's nodes in one walk. For each node not yet done, process
 * first has host names resolved, then works on the web request under its lock, and last derives
 * the database service types. The helpers turn cached values into text through the engine, compute
 * on the text, and store a newly cached value or address list in the attachment. A value that
 * cannot be read or parsed ends only that helper, and the walk goes on with the next node.
 */
#include "correlation/detail/AttachmentProcessingTask.h"

#include <algorithm>
#include <string>

#include "correlation/Correlation.h"
#include "correlation/IHostnameResolving.h"
#include "correlation/Node.h"
#include "correlation/attachments/ConnectionPoolAttachment.h"
#include "correlation/attachments/SQLAttachment.h"
#include "correlation/attachments/WebRequestAttachment.h"
#include "correlation/detail/AttachmentLockHolder.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/HostnameProcessor.h"
#include "correlation/detail/NodeProcessingState.h"
#include "util/AsciiCase.h"
#include "util/EncodedTextView.h"
#include "util/ForwardedHeaders.h"
#include "util/Log.h"

namespace correlation {

namespace {

constexpr int64_t PARSE_FAILURE_INTERVAL_MILLIS = 600000;
constexpr uint16_t UTF8 = 1209;

}  // namespace

AttachmentProcessingTask::AttachmentProcessingTask()
    : hasDefaultApplicationId_(false), parseFailureLimiter_(PARSE_FAILURE_INTERVAL_MILLIS, true) {}

void AttachmentProcessingTask::init(Correlation& engine) {
    const std::string& applicationId = engine.getStartupConfig().defaultApplicationId;
    // With an empty start-up id the flag stays false, and process leaves web requests without an
    // application id as they are.
    hasDefaultApplicationId_ = !applicationId.empty();
    if (hasDefaultApplicationId_) {
        static_cast<void>(engine.cacheCString(cachedApplicationId_, applicationId.c_str(), UTF8, 0, false));
    }
}

bool AttachmentProcessingTask::process(Correlation& engine, std::vector<Node*>& nodes, NodeProcessingState& state) {
    const bool renameHosts = state.hostnameProcessing;
    // Service types are derived only when both start-up settings are on.
    const bool serviceTypes =
        engine.getStartupConfig().agentStartupSwitch7 && engine.getStartupConfig().nodeAggregation;
    for (Node* node : nodes) {
        if (node == nullptr) continue;
        const uint8_t marks = node->getStateMarks();
        if ((marks & Node::STATE_DONE) != 0) continue;
        // Runs before this function takes any attachment lock.
        if ((marks & Node::STATE_RESOLVE_HOSTNAME) != 0) node->processHostnames(engine, engine.getHostnameProcessor());
        auto* webRequest = dynamic_cast<WebRequestAttachment*>(node->getWebRequestAttachment());
        if (webRequest != nullptr) {
            AttachmentLockHolder lock(webRequest);
            // Only a missing id is filled in, so one set earlier wins and a second pass changes
            // nothing.
            if (hasDefaultApplicationId_ && !webRequest->hasApplicationId()) {
                static_cast<void>(engine.cacheCString(
                    cachedApplicationId_, engine.getStartupConfig().defaultApplicationId.c_str(), UTF8, 0, false));
                webRequest->setApplicationId(cachedApplicationId_);
            }
            if (renameHosts) processHostname(engine, *webRequest);
            processXForwardForHeaders(engine, *webRequest);
        }
        // The comparison needs the database mark set and the aggregation root mark clear; a node
        // whose call marks contain CALL_FINAL is left out as well.
        if (serviceTypes && (marks & (Node::STATE_DATABASE | Node::STATE_AGGREGATION_ROOT)) == Node::STATE_DATABASE &&
            (node->getCallMarks() & Node::CALL_FINAL) == 0) {
            processServiceTypes(*node);
        }
    }
    return true;
}

void AttachmentProcessingTask::processServiceTypes(Node& node) {
    // Without a connection pool attachment under id 28 the statement is not touched either, since
    // its computation needs the pool's result.
    auto* pool = dynamic_cast<ConnectionPoolAttachment*>(node.getAttachment(28));
    if (pool == nullptr) return;
    // The block ends the pool's lock before the statement's is taken: the two locks are never held
    // together here, and only the boolean result crosses over.
    bool poolResult;
    {
        AttachmentLockHolder lock(pool);
        poolResult = pool->computeServiceType();
    }
    auto* statement = dynamic_cast<SQLAttachment*>(node.getAttachment(27));
    if (statement == nullptr) return;
    AttachmentLockHolder lock(statement);
    statement->computeServiceType(poolResult);
}

void AttachmentProcessingTask::processHostname(Correlation& engine, WebRequestAttachment& webRequest) {
    util::HashableString value;
    if (!webRequest.getRequestedHostname(value)) return;
    uint16_t ccsid = 0;
    std::string text;
    if (!engine.getValueText(value, ccsid, text) || text.empty()) return;
    std::string host = text;
    std::string port;
    const size_t colon = text.rfind(':');
    // A colon starts a port only if it is the sole one or follows a closing bracket. "shop:8080"
    // gives "shop" and ":8080", "[::1]:80" gives "[::1]" and ":80", while a bare "::1" stays whole
    // as the host. The port keeps its colon, so it can be appended as it is.
    if (colon != std::string::npos && (text.find(':') == colon || (colon > 0 && text[colon - 1] == ']'))) {
        host = text.substr(0, colon);
        port = text.substr(colon);
    }
    const CorrelationStartupConfig& startup = engine.getStartupConfig();
    std::string renamed;
    uint16_t renamedCcsid = ccsid;
    bool local = false;
    // Without a virtual host name nothing counts as local, and only the port rule below can still
    // change the value.
    if (!startup.virtualHostname.empty()) {
        const std::string lowerHost = util::asciiToLower(host);
        IHostnameResolving* resolver = engine.getHostnameResolver();
        // Without a resolver only the names that always mean this host count.
        local = lowerHost.empty() || lowerHost == "default-host" ||
                (resolver != nullptr && resolver->isLocalHost(util::EncodedTextView(ccsid, lowerHost), false));
    }
    if (local) {
        if (port.empty()) {
            renamed = startup.virtualHostname;
            renamedCcsid = UTF8;
        } else {
            // With virtual name "front", a local "shop:8080" becomes "front:8080", or "front:*"
            // when dynamic ports are ignored.
            renamed = startup.virtualHostname + (startup.ignoreDynamicPort ? std::string(":*") : port);
        }
    } else if (startup.ignoreDynamicPort && !port.empty()) {
        // A remote host keeps its name and loses only the port number: "shop:8080" becomes
        // "shop:*". A second pass finds ":*" as the port and produces the same text.
        renamed = host + ":*";
    } else {
        return;
    }
    util::HashableString newValue;
    engine.cacheString(newValue, renamed.data(), renamed.size(), renamedCcsid, 0, false);
    webRequest.setRequestedHostname(newValue);
}

void AttachmentProcessingTask::processXForwardForHeaders(Correlation& engine, WebRequestAttachment& webRequest) {
    std::vector<util::HashableString> values;
    util::HashableString rawRemote;
    // Without a raw remote address nothing is computed, not even from forwarding headers that are
    // present, because the chain built below ends with that address.
    if (!webRequest.getForwardedForAndRemoteAddress(values, rawRemote) || !rawRemote.hasContent()) return;
    util::Log* log = engine.getLog();
    uint16_t ccsid = 0;
    std::string remoteText;
    if (!engine.getValueText(rawRemote, ccsid, remoteText) || remoteText.empty()) {
        if (engine.mayWarn()) {
            log->logf(util::Log::LOG_WARNING,
                      "AttachmentProcessingTask::processXForwardForHeaders: getting remoteaddress "
                      "from cache failed, or empty remote address.");
        }
        return;
    }
    util::IpContainer remote;
    if (!util::parseHTTPHeaderRemoteAddress(util::EncodedTextView(ccsid, remoteText), remote)) {
        if (parseFailureLimiter_.check(false) && log->isEnabled(util::Log::LOG_INFO)) {
            log->logf(
                util::Log::LOG_INFO,
                "AttachmentProcessingTask::processXForwardForHeaders: parseHTTPHeaderRemoteAddress failed for \"%s\".",
                printableText(remoteText.data(), remoteText.size(), ccsid).c_str());
        }
        return;
    }
    // Stored before the forwarding headers are looked at, so the remote address stays set even
    // when they are absent or fail to parse.
    webRequest.setRemoteAddressContainer(remote);
    std::string joined;
    std::string valueText;
    for (const util::HashableString& value : values) {
        uint16_t valueCcsid = 0;
        if (!engine.getValueText(value, valueCcsid, valueText)) {
            if (engine.mayWarn()) {
                log->logf(
                    util::Log::LOG_WARNING,
                    "AttachmentProcessingTask::processXForwardForHeaders: getting forwardAddresses from cache failed.");
            }
            // One unreadable value drops the whole chain, so that no list with a gap is stored.
            return;
        }
        // The separator goes in only once there is text, so empty leading values leave no empty
        // entry at the front.
        if (!joined.empty()) joined += '\n';
        joined += valueText;
    }
    std::vector<util::IpContainer> chain;
    const util::EncodedTextView joinedView(UTF8, joined);
    // An equals sign tells the two header forms apart: Forwarded carries name=value pairs such as
    // "for=", an X-Forwarded-For list bare addresses.
    if (joined.find('=') != std::string::npos) {
        if (!util::parseHTTPHeaderForwarded(joinedView, chain)) {
            if (parseFailureLimiter_.check(false) && log->isEnabled(util::Log::LOG_INFO)) {
                log->logf(
                    util::Log::LOG_INFO,
                    "AttachmentProcessingTask::processXForwardForHeaders: parseHTTPHeaderForwarded failed for \"%s\".",
                    printableText(joined.data(), joined.size(), UTF8).c_str());
            }
            return;
        }
    } else {
        // Several X-Forwarded-For lines are one list (as if joined by commas);
        // the list parser takes no line feed between entries.
        std::replace(joined.begin(), joined.end(), '\n', ',');
        if (!util::parseHTTPHeaderXForwardedFor(util::EncodedTextView(UTF8, joined), chain)) return;
    }
    // With no forwarded entry the attachment's forwarded-for list is left as it was.
    if (chain.empty()) return;
    // The first entry is the client; it and its direct repetitions leave the chain.
    size_t first = 1;
    while (first < chain.size() && sameAddresses(chain[0], chain[first])) ++first;
    // The loop starts at 1, so the client itself always goes. With remote R, the chain A, A, B
    // becomes B, R, and a lone A leaves just R. A later A, as in A, B, A, stays, since only direct
    // repetitions are skipped.
    chain.erase(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(first));
    chain.push_back(remote);
    webRequest.setForwardedFor(chain);
}

bool AttachmentProcessingTask::sameAddresses(const util::IpContainer& left, const util::IpContainer& right) {
    return left.getAddresses() == right.getAddresses();
}

}  // namespace correlation
