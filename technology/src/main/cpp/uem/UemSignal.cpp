/*
 * Turns a filled-in UemSignal into the bytes of a protobuf message. The encoder writes from the
 * end towards the front, so each call lands ahead of the previous one on the wire, and a nested
 * text has to be finished before its parent continues. One sequence of calls serves both beacon
 * kinds; the beacon field chooses which optional fields go out and where the visit id goes.
 */
#include "uem/UemSignal.h"

#include "protostream/ProtobufOutputStream.h"
#include "protostream/protocols/messages.proto.h"
#include "uem/Utf8Text.h"

namespace uem {

namespace {

// Added to the body size for the stream's size argument, to leave space for the other texts: a
// body of 100 bytes asks for 16484.
constexpr std::size_t RESERVE_BEYOND_BODY = 16384;
constexpr std::int32_t BROWSER_VISIT = 1;
constexpr std::int32_t MOBILE_VISIT = 2;

}  // namespace

std::int32_t applicationDetectionReason(std::int32_t refererKind) {
    switch (refererKind) {
        case 1:
            return 2;
        case 2:
            return 1;
        default:
            return 0;
    }
}

std::vector<std::uint8_t> UemSignal::encode() const {
    using protostream::protocols::dispatching::StringEncoder;
    using protostream::protocols::messages::StringAttributeEncoder;
    using protostream::protocols::messages::UemSignalMessageEncoder;
    const bool report = beacon == Beacon::REPORT;
    protostream::ProtobufOutputStream stream(postBody.size() + RESERVE_BEYOND_BODY);
    UemSignalMessageEncoder message(stream);
    const auto text = [&](StringEncoder (UemSignalMessageEncoder::*start)(), std::string_view value) {
        StringEncoder nested = (message.*start)();
        writeUtf8Text(nested, value);
    };
    // Last entry first, so that the wire keeps the list's order.
    const auto captures = [&](StringAttributeEncoder (UemSignalMessageEncoder::*start)(),
                              const std::vector<Capture>& entries) {
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            StringAttributeEncoder attribute = (message.*start)();
            // The value goes first so that the key precedes it on the wire; the attribute is
            // finished before the next entry starts another one on the same message.
            StringEncoder value = attribute.startValue();
            writeUtf8Text(value, entry->second);
            StringEncoder key = attribute.startKey();
            writeUtf8Text(key, entry->first);
            attribute.finish();
        }
    };
    // Written back to front: the wire order is the reverse of these calls.
    message.writeAgentId(agentId);
    message.writeSignalMessageType(mobileVisit ? MOBILE_VISIT : BROWSER_VISIT);
    message.writeXhrReceivedClusterTime(receivedClusterTime);
    if (report) message.writeLatency(latency);
    text(&UemSignalMessageEncoder::startQueryString, queryString);
    text(&UemSignalMessageEncoder::startSessionCookie, sessionText);
    text(&UemSignalMessageEncoder::startReferer, referer);
    text(&UemSignalMessageEncoder::startRemoteIP, remoteIp);
    text(&UemSignalMessageEncoder::startUserAgent, userAgent);
    // At most one of the two visit id calls runs. A report writes the id before the application
    // name, whatever hasVisitId says; NG writes it after. On the wire these places are swapped.
    if (report) text(&UemSignalMessageEncoder::startVisitId, visitId);
    text(&UemSignalMessageEncoder::startApplicationName, applicationId);
    if (!report && hasVisitId) text(&UemSignalMessageEncoder::startVisitId, visitId);
    message.writeApplicationDetectionReason(applicationDetectionReason(refererKind));
    // The report beacon leaves the header out of a mobile visit as well.
    if (!defaultApplication && !(report && mobileVisit)) {
        text(&UemSignalMessageEncoder::startDetectionReasonHeader, detectionHeader);
    }
    text(&UemSignalMessageEncoder::startPostBody, postBody);
    captures(&UemSignalMessageEncoder::startBeaconRequestHeaders, requestHeaders);
    captures(&UemSignalMessageEncoder::startBeaconCookies, cookies);
    message.finish();
    return stream.toMessage();
}

}  // namespace uem
