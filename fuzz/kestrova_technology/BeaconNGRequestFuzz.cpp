// A newer browser agent beacon (type js3, js or js7) from arbitrary parameter
// values: the first byte chooses the type, the "flavor=cors" switch and which
// of sn/session, rf/referer, vi/visitID, app and svrid the query carries; the
// values, the body, an "X-Captured" header and a "c1" cookie follow, split at
// NULs. Answered by the sensor as for a Node request, a forwarded beacon's
// message reads back under protobuf-c with the query, body, page, visit and
// captures as given, addressed to a configured server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BeaconFuzzPeers.h"
#include "technology/ws/UrlEncoding.h"
#include "uem/BeaconNGSpecialRequest.h"

namespace {

using beaconfuzz::sameText;

bool sameAttribute(const Protocols__Messages__StringAttribute* attribute, const std::string& key,
                   const std::string& value) {
    return sameText(attribute->key, key) && sameText(attribute->value, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const types[] = {"js3", "js", "js7", "xjsx"};
    const std::uint8_t switches = data[0];
    const bool version3 = (switches & 3) == 0;
    const uem::BeaconNGSpecialRequest::ParameterNames& names =
        version3 ? uem::BeaconNGSpecialRequest::VERSION_3 : uem::BeaconNGSpecialRequest::VERSION_2;
    const char* const parameters[] = {names.session, names.referer, names.visitId, "app", "svrid"};
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t at = 0;
    std::string values[5];
    std::string query = std::string("type=") + types[switches & 3];
    if ((switches & 4) != 0) query += "&flavor=cors";
    for (int i = 0; i < 5; ++i) {
        values[i] = beaconfuzz::part(input, at);
        if ((switches & (8 << i)) != 0)
            query += "&" + std::string(parameters[i]) + "=" + technology::ws::urlEncode(values[i]);
    }
    const bool hasReferer = (switches & 16) != 0;
    const bool hasVisit = (switches & 32) != 0;

    beaconfuzz::Request request;
    request.body = beaconfuzz::part(input, at);
    const std::string header = beaconfuzz::part(input, at);
    const std::string cookie = beaconfuzz::part(input, at);
    if (!request.url.parse("http://shop.example/corvaLineMonitor")) abort();
    request.url.setQuery(query);
    if (!header.empty()) request.requestHeaders.emplace_back("X-Captured", header);
    if (!cookie.empty()) request.requestHeaders.emplace_back("Cookie", "c1=" + cookie);
    std::string cookieValue;
    const bool hasCookie = request.getRequestCookie("c1", cookieValue);

    beaconfuzz::Proxy proxy;
    if (!beaconfuzz::answer(request, proxy)) return 0;
    Protocols__Messages__UemSignalMessage* message = beaconfuzz::unpackSent(proxy);
    const bool same = message->has_agentid && message->agentid == 7 && !message->has_latency &&
                      message->xhrreceivedclustertime == 1700000000000LL && sameText(message->querystring, query) &&
                      sameText(message->postbody, request.body) && sameText(message->applicationname, "shop") &&
                      message->detectionreasonheader == nullptr &&
                      (hasReferer ? sameText(message->referer, values[1]) && message->applicationdetectionreason == 2
                                  : sameText(message->referer, "") && message->applicationdetectionreason == 0) &&
                      (hasVisit ? sameText(message->visitid, values[2]) : message->visitid == nullptr) &&
                      message->n_beaconrequestheaders == (header.empty() ? 0u : 1u) &&
                      (header.empty() || sameAttribute(message->beaconrequestheaders[0], "X-Captured", header)) &&
                      message->n_beaconcookies == (hasCookie ? 1u : 0u) &&
                      (!hasCookie || sameAttribute(message->beaconcookies[0], "c1", cookieValue));
    protocols__messages__uem_signal_message__free_unpacked(message, nullptr);
    if (!same) abort();
    return 0;
}
