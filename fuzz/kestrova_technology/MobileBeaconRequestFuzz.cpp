// A mobile beacon (query type=m) on arbitrary bytes, answered by the sensor
// as for a Node request. The first byte chooses the form (bit 0) and the
// method (bit 1: GET):
// - raw: the rest is the query after "type=m&", then after a NUL the body;
// - built: the rest gives (NUL-separated) the app, srvid, va and ns values,
//   which are form-encoded into the query, and a body.
// The answer is always 200 and either "type=m&cp=0" or the configuration
// (server id one of the cluster's, mp only for ns=1); mobile RUM is on exactly
// when the beacon names an application and, with the injection percentage at
// 0, the agent version is given and does not begin with "6."; a POST with a
// body within the limit is sent once, to one of the cluster's servers, as a
// mobile signal message that protobuf-c reads back with the query and body
// as received; the built form's srvid reads as an optional sign and decimal
// digits within 32 bits, else 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BeaconFuzzPeers.h"
#include "protocols/messages.pb-c.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"
#include "uem/MobileBeaconNGSpecialRequest.h"
#include "uem/UemSensor.h"

namespace {

using beaconfuzz::part;
using beaconfuzz::sameText;

constexpr std::size_t maxBeaconSize = beaconfuzz::MAX_BEACON_SIZE;

// The srvid as the beacon reads it: 0 unless it is a number within 32 bits.
std::int32_t serverIdOf(const std::string& text) {
    std::int32_t value = 0;
    return beaconfuzz::readServerId(text, value) ? value : 0;
}

std::string plainFormEncode(const std::string& text) { return beaconfuzz::formEncode(text, false); }

struct Expected {
    std::optional<bool> enabled;
    std::optional<std::int32_t> serverId;
    std::optional<bool> newSession;
    std::string application;
};

const technology::ws::config::WebserverConfiguration& configuration() {
    static technology::ws::config::WebserverConfiguration config;
    static const bool configured = [] {
        auto& uem = config.uemSensorConfig;
        uem.uemSensorEnabled.get() = true;
        uem.monitorSignalName.get() = "corvaLineMonitor";
        uem.monitorSignalNames.get() = {"corvaLineMonitor"};
        uem.defaultUemApplication.rumEnabled.get() = true;
        uem.defaultUemApplication.injectionPercentage.get().setPercentage(0);
        uem.defaultMobileApplication.mobileBeaconMaxSize.get() = maxBeaconSize;
        config.serverIds.get() = {3, 7};
        return true;
    }();
    static_cast<void>(configured);
    return config;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    beaconfuzz::Request request;
    request.method = (data[0] & 2) != 0 ? "GET" : "POST";
    Expected expected;
    std::size_t at = 0;
    std::string query = "type=m&";
    if ((data[0] & 1) == 0) {
        query += part(input, at);
    } else {
        const std::string app = part(input, at);
        const std::string srvid = part(input, at);
        const std::string va = part(input, at);
        const std::string ns = part(input, at);
        // Empty pieces stand for absent parameters, except for the app.
        query += "app=" + plainFormEncode(app);
        if (!srvid.empty()) query += "&srvid=" + plainFormEncode(srvid);
        if (!va.empty()) query += "&va=" + plainFormEncode(va);
        if (!ns.empty()) query += "&ns=" + plainFormEncode(ns);
        expected.enabled = !app.empty() && !va.empty() && va.compare(0, 2, "6.") != 0;
        if (!app.empty()) {
            expected.serverId = serverIdOf(srvid);
            expected.newSession = ns == "1";
        }
        expected.application = app;
    }
    request.body = part(input, at);
    if (!request.url.parse("http://shop.example/corvaLineMonitor")) abort();
    request.url.setQuery(query);

    static beaconfuzz::Context context;
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    health.start(&request, &statusTable);
    beaconfuzz::Proxy proxy(122);
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;
    sensor.configure(&configuration(), &health, &context, &request, &proxy, &chain, 0, 0, true, false);
    const auto* beacon = dynamic_cast<const uem::MobileBeaconNGSpecialRequest*>(sensor.getSpecialRequest());
    if (beacon == nullptr) abort();
    if (expected.enabled && beacon->isEnabled() != *expected.enabled) abort();
    if (expected.serverId && beacon->getServerId() != *expected.serverId) abort();
    if (expected.newSession && beacon->isNewSession() != *expected.newSession) abort();
    if (!sensor.handleSpecialWebRequest() || request.status != 200) abort();

    const std::string& answer = request.responseBody;
    if (!beacon->isEnabled()) {
        if (answer != "type=m&cp=0" || !proxy.sent.empty()) abort();
        return 0;
    }
    const std::string head = "type=m&si=120&cl=1&cr=1&er=1&bn=corvaLineMonitor&id=";
    if (!startsWith(answer, head)) abort();
    const std::string tail = answer.substr(head.size());
    if (!startsWith(tail, "3&tc=100") && !startsWith(tail, "7&tc=100")) abort();
    const std::string weight = tail.substr(8);
    if (beacon->isNewSession() ? !startsWith(weight, "&mp=") : !weight.empty()) abort();

    const bool sent = request.method == "POST" && request.body.size() <= maxBeaconSize;
    if (proxy.sent.size() != (sent ? 1u : 0u)) abort();
    if (!sent) return 0;
    // The proxy has checked that it went to one of the cluster's servers.
    const std::vector<std::uint8_t>& bytes = proxy.sent[0];
    Protocols__Messages__QvangMobileSignalMessage* message =
        protocols__messages__qvang_mobile_signal_message__unpack(nullptr, bytes.size(), bytes.data());
    if (message == nullptr) abort();
    const bool same =
        sameText(message->query, query) && sameText(message->requesturl, "http://shop.example/corvaLineMonitor") &&
        (expected.application.empty() || sameText(message->applicationname, expected.application)) &&
        message->has_crashreportstate && message->crashreportstate == 1 && message->has_crashreport &&
        std::string_view(reinterpret_cast<const char*>(message->crashreport.data), message->crashreport.len) ==
            request.body;
    protocols__messages__qvang_mobile_signal_message__free_unpacked(message, nullptr);
    if (!same) abort();
    return 0;
}
