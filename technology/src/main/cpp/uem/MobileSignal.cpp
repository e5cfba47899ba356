/*
 * Serialises a mobile signal into one protobuf message. Texts pass through nested encoders and the
 * UTF-8 writer, while the crash report goes in as raw bytes; finish() comes before the message is
 * taken from the stream.
 */
#include "uem/MobileSignal.h"

#include "protostream/ProtobufOutputStream.h"
#include "protostream/protocols/messages.proto.h"
#include "uem/Utf8Text.h"

namespace uem {

namespace {
constexpr std::size_t RESERVE_BEYOND_PAYLOAD = 16384;
}

std::vector<std::uint8_t> MobileSignal::encode() const {
    using protostream::protocols::dispatching::StringEncoder;
    using protostream::protocols::messages::QvangMobileSignalMessageEncoder;
    // One reservation holds a typical message and its payload: no regrowth.
    protostream::ProtobufOutputStream stream(RESERVE_BEYOND_PAYLOAD + (crashReport ? crashReport->size() : 0));
    QvangMobileSignalMessageEncoder message(stream);
    // The member pointer picks the field. The nested encoder is destroyed when the call returns,
    // so one text field is over before the next begins.
    const auto text = [&](StringEncoder (QvangMobileSignalMessageEncoder::*start)(), std::string_view value) {
        StringEncoder nested = (message.*start)();
        writeUtf8Text(nested, value);
    };
    // Written back to front: the wire order is the reverse of these calls.
    text(&QvangMobileSignalMessageEncoder::startRequestUrl, requestUrl);
    text(&QvangMobileSignalMessageEncoder::startQuery, query);
    text(&QvangMobileSignalMessageEncoder::startApplicationName, applicationId);
    text(&QvangMobileSignalMessageEncoder::startRemoteIp, remoteIp);
    message.writeStartTimeStamp(startTimeStamp);
    // State and payload are tested separately: a report refused by the limit has a state but no
    // payload.
    if (crashReportState != NONE) message.writeCrashReportState(crashReportState);
    if (crashReport) message.writeCrashReport(crashReport->data(), crashReport->size());
    message.finish();
    return stream.toMessage();
}

}  // namespace uem
