// A report beacon on arbitrary bytes (the query, then after a NUL the POST
// body, then after another NUL the Cookie header, then the Origin header),
// answered by the sensor as for a Node request: the answer is always 200 with
// an "OK(fuzz)" or "FL(fuzz" reply, exactly the OK beacons are sent, each as
// one UEM signal message that protobuf-c reads back with the query and body
// as received, and no response header carries a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BeaconFuzzPeers.h"
#include "uem/SpecialRequestSelection.h"

using beaconfuzz::part;
using beaconfuzz::Proxy;
using beaconfuzz::Request;
using beaconfuzz::sameText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    const std::string query = part(input, at);
    Request request;
    request.body = part(input, at);
    const std::string cookies = part(input, at);
    const std::string origin = part(input, at);
    if (!request.url.parse("http://shop.example/corvaLineMonitor")) abort();
    request.url.setQuery(query);
    if (!cookies.empty()) request.requestHeaders.emplace_back("Cookie", cookies);
    if (!origin.empty()) request.requestHeaders.emplace_back("Origin", origin);
    // Queries that select another monitor signal request (mobile, health
    // check, debug pages, ...) are their own targets' inputs.
    if (uem::chooseMonitorSignalRequest(query, request.method, true, &request).kind !=
        uem::SpecialRequestChoice::AGENT_REPORT) {
        return 0;
    }

    Proxy proxy;
    const bool ok = beaconfuzz::answer(request, proxy);
    if (ok) {
        Protocols__Messages__UemSignalMessage* message = beaconfuzz::unpackSent(proxy);
        const bool bodyKept = request.body.size() <= beaconfuzz::MAX_BEACON_SIZE;
        if (!sameText(message->querystring, request.url.getQuery()) ||
            !sameText(message->postbody, bodyKept ? request.body : std::string())) {
            abort();
        }
        protocols__messages__uem_signal_message__free_unpacked(message, nullptr);
    }
    return 0;
}
