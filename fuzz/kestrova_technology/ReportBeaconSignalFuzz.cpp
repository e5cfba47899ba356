// The report beacon's signal encoder on arbitrary values (16 bytes of numbers,
// one of flags, then the texts separated by NUL): protobuf-c reads back every
// field as it was given, the texts byte for byte under code page 1209.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/messages.pb-c.h"
#include "uem/UemSignal.h"

namespace {

// Presence is part of the check: an empty expected text still needs a message field with both its
// ccsid and value set. The comparison goes by length, as the value bytes carry no terminating NUL
// to rely on.
bool sameUtf8Text(const Protocols__Dispatching__String* text, std::string_view expected) {
    return text != nullptr && text->has_ccsid && text->ccsid == 1209 && text->has_value &&
           std::string_view(reinterpret_cast<const char*>(text->value.data), text->value.len) == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fixed part takes 4 + 8 + 4 bytes of numbers and one flag byte, so the texts start at
    // offset 17 and may be missing altogether.
    if (size < 17) return 0;
    uem::UemSignal signal;
    // Copied bytewise because the input has no guaranteed alignment; any bit pattern is a valid
    // number here, negative ones included.
    std::memcpy(&signal.agentId, data, 4);
    std::memcpy(&signal.receivedClusterTime, data + 4, 8);
    std::memcpy(&signal.latency, data + 12, 4);
    signal.mobileVisit = (data[16] & 1) != 0;
    signal.defaultApplication = (data[16] & 2) != 0;
    // The upper six bits give 0 to 63. A flag byte of 0x0B sets both flags and gives kind 2.
    signal.refererKind = data[16] >> 2;
    std::vector<std::string_view> texts;
    const std::string_view rest(reinterpret_cast<const char*>(data + 17), size - 17);
    // Stops after nine texts or at the end of the input, so bytes after a ninth NUL are ignored.
    // "a\0\0b" gives "a", an empty text and "b".
    for (std::size_t start = 0; texts.size() < 9;) {
        const std::size_t end = rest.find('\0', start);
        texts.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Fills up with empty views when the input held fewer texts, which keeps the indexes up to 8
    // valid.
    texts.resize(9);
    signal.queryString = texts[0];
    signal.sessionText = texts[1];
    signal.referer = texts[2];
    signal.detectionHeader = texts[3];
    signal.remoteIp = texts[4];
    signal.userAgent = texts[5];
    signal.visitId = texts[6];
    signal.applicationId = texts[7];
    signal.postBody = texts[8];

    const std::vector<std::uint8_t> bytes = signal.encode();
    Protocols__Messages__UemSignalMessage* message =
        protocols__messages__uem_signal_message__unpack(nullptr, bytes.size(), bytes.data());
    if (message == nullptr) abort();
    // With either flag set, the detection header must be absent from the message, not merely
    // empty, whatever text the input gave for it.
    const bool headerExpected = !signal.mobileVisit && !signal.defaultApplication;
    const bool same =
        message->has_agentid && message->agentid == signal.agentId && message->has_latency &&
        message->latency == signal.latency && message->has_xhrreceivedclustertime &&
        message->xhrreceivedclustertime == signal.receivedClusterTime && message->has_signalmessagetype &&
        message->signalmessagetype == (signal.mobileVisit ? 2 : 1) && message->has_applicationdetectionreason &&
        message->applicationdetectionreason == uem::applicationDetectionReason(signal.refererKind) &&
        sameUtf8Text(message->querystring, signal.queryString) &&
        sameUtf8Text(message->sessioncookie, signal.sessionText) && sameUtf8Text(message->referer, signal.referer) &&
        sameUtf8Text(message->remoteip, signal.remoteIp) && sameUtf8Text(message->useragent, signal.userAgent) &&
        sameUtf8Text(message->visitid, signal.visitId) &&
        sameUtf8Text(message->applicationname, signal.applicationId) &&
        sameUtf8Text(message->postbody, signal.postBody) &&
        (headerExpected ? sameUtf8Text(message->detectionreasonheader, signal.detectionHeader)
                        : message->detectionreasonheader == nullptr) &&
        message->n_beaconrequestheaders == 0 && message->n_beaconcookies == 0;
    // Freed only after the last comparison, since the compared texts point into the message; the
    // null allocator matches the one given to unpack.
    protocols__messages__uem_signal_message__free_unpacked(message, nullptr);
    if (!same) abort();
    return 0;
}
