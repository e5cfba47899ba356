/*
 * Encodes the data of a report beacon into the bytes of one signal message. Numbers are written
 * directly, while each text goes through a nested encoder that writeUtf8Text fills. Encoding
 * changes no field, so the same value can be encoded again.
 */
#include "uem/ReportBeaconSignal.h"

#include "protostream/ProtobufOutputStream.h"
#include "protostream/protocols/messages.proto.h"
#include "uem/Utf8Text.h"

namespace uem {

namespace {

// Added to the body's size when the stream is built, to leave room for the other fields.
constexpr std::size_t RESERVE_BEYOND_BODY = 16384;
constexpr std::int32_t BROWSER_VISIT = 1;
constexpr std::int32_t MOBILE_VISIT = 2;

}  // namespace

// The two numberings are crossed, so a referer kind can't be written to the message as it is.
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

std::vector<std::uint8_t> ReportBeaconSignal::encode() const {
    using protostream::protocols::dispatching::StringEncoder;
    using protostream::protocols::messages::UemSignalMessageEncoder;
    protostream::ProtobufOutputStream stream(postBody.size() + RESERVE_BEYOND_BODY);
    UemSignalMessageEncoder message(stream);
    // The nested encoder lives until the lambda returns, so it is gone before the next field is
    // started.
    const auto text = [&](StringEncoder (UemSignalMessageEncoder::*start)(), std::string_view value) {
        StringEncoder nested = (message.*start)();
        writeUtf8Text(nested, value);
    };
    // Written back to front: the wire order is the reverse of these calls.
    message.writeAgentId(agentId);
    message.writeSignalMessageType(mobileVisit ? MOBILE_VISIT : BROWSER_VISIT);
    message.writeXhrReceivedClusterTime(receivedClusterTime);
    message.writeLatency(latency);
    text(&UemSignalMessageEncoder::startQueryString, queryString);
    text(&UemSignalMessageEncoder::startSessionCookie, sessionText);
    text(&UemSignalMessageEncoder::startReferer, referer);
    text(&UemSignalMessageEncoder::startRemoteIP, remoteIp);
    text(&UemSignalMessageEncoder::startUserAgent, userAgent);
    text(&UemSignalMessageEncoder::startVisitId, visitId);
    text(&UemSignalMessageEncoder::startApplicationName, applicationId);
    message.writeApplicationDetectionReason(applicationDetectionReason(refererKind));
    // For a mobile visit or the default application the field is not started at all, rather than
    // written empty.
    if (!mobileVisit && !defaultApplication) {
        text(&UemSignalMessageEncoder::startDetectionReasonHeader, detectionHeader);
    }
    text(&UemSignalMessageEncoder::startPostBody, postBody);
    message.finish();
    return stream.toMessage();
}

}  // namespace uem
